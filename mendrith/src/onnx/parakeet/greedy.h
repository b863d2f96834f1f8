// The pure pieces of greedy transducer decoding: picking a token from a logit
// row, and turning emitted ids and frames into texts and times. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mendrith::onnx::parakeet {

// Tokens emitted at one encoder frame before the frame advances anyway.
inline constexpr std::size_t kMaxTokensPerFrame = 10;
// Seconds per encoder frame.
inline constexpr float kFrameSeconds = 0.08f;

// The token a step emits: the argmax of the first min(row length, vocab_size)
// logits, where an equal or unordered (NaN) value moves the choice to the
// later index. Returns `blank` when nothing is considered.
std::uint32_t pick_token(std::span<const float> row, std::size_t vocab_size, std::uint32_t blank);

// The vocabulary text of each id that indexes the vocabulary; others are skipped.
std::vector<std::string> token_texts(std::span<const std::int32_t> ids, const std::vector<std::string>& vocab);

// Frame index x 0.08 s, in single precision.
std::vector<float> frame_times(std::span<const std::size_t> frames);

}  // namespace mendrith::onnx::parakeet
