// The inference pipeline: preprocessor, encoder, then greedy decoding with one
// decoder-joint run per step. Runs on the caller's thread, takes no lock and
// blocks for the whole decode; the caller makes sure decodes on one model
// never overlap.
#pragma once

#include "mendrith/engine_error.h"
#include "onnx/parakeet/model_parts.h"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace mendrith::onnx::parakeet {

// B waveforms of N samples at 16 kHz, row after row.
struct Waveforms {
    std::vector<float> samples;  // batch x length values
    std::size_t batch = 0;
    std::size_t length = 0;
};

struct DecodeOutput {
    std::string text;               // the cleaned transcript
    std::vector<float> timestamps;  // start of each emitted token's frame, seconds
    std::vector<std::string> tokens;  // vocabulary text of each emitted token
};

// One DecodeOutput per batch item, in order. `waveforms_lens` (the valid
// samples per item) goes to the preprocessor only.
std::expected<std::vector<DecodeOutput>, EngineError> recognize_batch(ModelParts& model, const Waveforms& waveforms,
                                                                      std::span<const std::int64_t> waveforms_lens);

}  // namespace mendrith::onnx::parakeet
