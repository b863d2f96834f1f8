// The process's one ONNX Runtime environment, for every session of the
// program (the package's and the voice detector's): ONNX Runtime keeps one
// environment per process anyway, and the guard that keeps its telemetry off
// lives beside the only place that makes it.
// Made on first use (thread-safe), kept until the process ends. Its log output
// is dropped: standard error carries only the program's own lines.
#pragma once

namespace Ort {
struct Env;
}

namespace mendrith {

// May throw Ort::Exception on the first call when ONNX Runtime cannot start.
Ort::Env& onnx_environment();

}  // namespace mendrith
