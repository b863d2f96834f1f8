// Keeps ONNX Runtime's telemetry off in this process.
//
// The bundled ONNX Runtime starts an event collector with every environment:
// it asks the network for its collector's host, keeps a device id and an
// event database under ~/.cache/Microsoft/, and leaves a mat-debug-<pid>.log
// in the temporary folder. It reads ORT_DISABLE_TELEMETRY from the process
// environment when an environment is made, and a later DisableTelemetryEvents
// is too late, so the variable must hold "1" before the first Ort::Env.
//
// Each file that makes an Ort::Env holds a TelemetryOffAtStart at namespace
// scope and calls keep_telemetry_off() right before making the environment.
//
// Threads: setenv is not safe while another thread may call getenv (the
// environment array can move under it). The static object writes during
// static initialisation, before main and before any thread of ours exists,
// whatever the user's environment holds. keep_telemetry_off() then only
// reads; it writes only if something removed or changed the variable since,
// which nothing in the program does.
#pragma once

#include <cstdlib>
#include <cstring>

namespace mendrith {

inline constexpr const char* kOrtTelemetryVariable = "ORT_DISABLE_TELEMETRY";

inline void keep_telemetry_off() noexcept {
    const char* now = std::getenv(kOrtTelemetryVariable);
    if (now == nullptr || std::strcmp(now, "1") != 0) ::setenv(kOrtTelemetryVariable, "1", 1);
}

struct TelemetryOffAtStart {
    TelemetryOffAtStart() noexcept { keep_telemetry_off(); }
};

}  // namespace mendrith
