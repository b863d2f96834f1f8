/*
 * Wraps ONNX Runtime and shape-check messages, text unchanged, as EngineError values of the
 * Inference kind.
 */
#include "onnx/parakeet/errors.h"

namespace mendrith::onnx::parakeet {

EngineError inference_error_from_runtime(const Ort::Exception& error) { return EngineError::inference(error.what()); }

EngineError inference_error_from_display(const ShapeError& error) { return EngineError::inference(error.message); }

}  // namespace mendrith::onnx::parakeet
