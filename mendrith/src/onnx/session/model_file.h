// Which file of a model folder is loaded for a requested quantisation. Pure
// apart from one existence test; any thread.
#pragma once

#include "mendrith/parakeet.h"

#include <filesystem>
#include <string_view>

namespace mendrith::onnx::session {

// "fp16", "int8", "int4"; empty for None.
std::string_view quantization_suffix(Quantization quantization);

// folder/base.suffix.onnx when that file exists, else folder/base.onnx (not
// tested: a missing file shows up when the session is made).
std::filesystem::path resolve_model_file(const std::filesystem::path& folder, std::string_view base_name,
                                         Quantization quantization);

}  // namespace mendrith::onnx::session
