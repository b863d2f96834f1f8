// Making an inference session from a model file with the package's options.
// Runs on the caller's thread; blocks while ONNX Runtime loads the graph.
#pragma once

#include <onnxruntime_cxx_api.h>

#include <filesystem>
#include <string>

namespace mendrith::onnx::session {

// Throws Ort::Exception with the runtime's message on failure.
Ort::Session create_session(const std::filesystem::path& model_file);

// The type of a model input or output for log lines, e.g.
// "Tensor { ty: Float32, shape: [-1, 128, -1], dimension_symbols: [\"batch\", \"\", \"frames\"] }".
std::string describe_type(const Ort::TypeInfo& type);

}  // namespace mendrith::onnx::session
