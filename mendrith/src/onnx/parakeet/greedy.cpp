#include "onnx/parakeet/greedy.h"

#include <algorithm>

namespace mendrith::onnx::parakeet {

std::uint32_t pick_token(std::span<const float> row, std::size_t vocab_size, std::uint32_t blank) {
    const std::size_t n = std::min(row.size(), vocab_size);
    if (n == 0) return blank;
    std::size_t best = 0;
    for (std::size_t i = 1; i < n; ++i) {
        // Not "row[i] >= row[best]": a NaN on either side must move the choice too.
        if (!(row[best] > row[i])) best = i;
    }
    // n never exceeds the vocabulary size, which is bounded well below 2^32.
    return static_cast<std::uint32_t>(best);
}

std::vector<std::string> token_texts(std::span<const std::int32_t> ids, const std::vector<std::string>& vocab) {
    std::vector<std::string> texts;
    texts.reserve(ids.size());
    for (const std::int32_t id : ids) {
        // Sign-extended and taken as unsigned, a negative id is never an index.
        const auto index = static_cast<std::size_t>(static_cast<std::int64_t>(id));
        if (index < vocab.size()) texts.push_back(vocab[index]);
    }
    return texts;
}

std::vector<float> frame_times(std::span<const std::size_t> frames) {
    std::vector<float> times;
    times.reserve(frames.size());
    for (const std::size_t frame : frames) times.push_back(static_cast<float>(frame) * kFrameSeconds);
    return times;
}

}  // namespace mendrith::onnx::parakeet
