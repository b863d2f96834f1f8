// What a ParakeetModel holds. Used by one decode at a time (the caller
// serialises); the sessions run on ONNX Runtime's own thread pools.
#pragma once

#include "mendrith/parakeet.h"

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mendrith::onnx::parakeet {

// A session with its declared output names, asked for in full on every run
// so that a missing one is reported by name.
struct SessionWithOutputs {
    explicit SessionWithOutputs(Ort::Session s);

    Ort::Session session;
    std::vector<std::string> input_names;
    std::vector<std::string> output_names;
    std::vector<const char*> output_name_ptrs;
};

struct ModelParts {
    SessionWithOutputs encoder;
    SessionWithOutputs decoder_joint;
    SessionWithOutputs preprocessor;
    std::vector<std::string> vocab;
    std::size_t vocab_size = 0;
    std::uint32_t blank_idx = 0;
};

}  // namespace mendrith::onnx::parakeet
