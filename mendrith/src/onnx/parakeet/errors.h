// Turning ONNX Runtime's and the shape checks' errors into EngineError.
#pragma once

#include "mendrith/engine_error.h"

#include <onnxruntime_cxx_api.h>

#include <string>

namespace mendrith::onnx::parakeet {

// A tensor's dimensions do not have the form an operation needs.
struct ShapeError {
    std::string message;
};

EngineError inference_error_from_runtime(const Ort::Exception& error);
EngineError inference_error_from_display(const ShapeError& error);

}  // namespace mendrith::onnx::parakeet
