// The process-wide ONNX Runtime environment the package's sessions are made in.
// Made on first use (thread-safe), kept until the process ends. Its log output
// is dropped: standard error carries only the program's own lines.
#pragma once

#include <onnxruntime_cxx_api.h>

namespace mendrith::onnx::session {

// May throw Ort::Exception on the first call when ONNX Runtime cannot start.
Ort::Env& environment();

}  // namespace mendrith::onnx::session
