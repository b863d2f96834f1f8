#include "mendrith/onnx_environment.h"

#include <onnxruntime_cxx_api.h>

#include <cstdlib>
#include <cstring>

namespace mendrith {
namespace {

// The bundled ONNX Runtime starts an event collector with every environment:
// it asks the network for its collector's host, keeps a device id and an
// event database under ~/.cache/Microsoft/, and leaves a mat-debug-<pid>.log
// in the temporary folder. It reads ORT_DISABLE_TELEMETRY from the process
// environment when an environment is made, and a later DisableTelemetryEvents
// is too late, so the variable must hold "1" before the environment is made.
constexpr const char* kOrtTelemetryVariable = "ORT_DISABLE_TELEMETRY";

void keep_telemetry_off() noexcept {
    const char* now = std::getenv(kOrtTelemetryVariable);
    if (now == nullptr || std::strcmp(now, "1") != 0) ::setenv(kOrtTelemetryVariable, "1", 1);
}

// setenv is not safe while another thread may call getenv (the environment
// array can move under it). This object writes during static initialisation,
// before main and before any thread of ours exists, whatever the user's
// environment holds; the call before making the environment then only reads,
// and writes only if something removed or changed the variable since, which
// nothing in the program does.
struct TelemetryOffAtStart {
    TelemetryOffAtStart() noexcept { keep_telemetry_off(); }
};
const TelemetryOffAtStart telemetry_off;

void drop_message(void*, OrtLoggingLevel, const char*, const char*, const char*, const char*) {}

}  // namespace

Ort::Env& onnx_environment() {
    static Ort::Env env = [] {
        keep_telemetry_off();
        return Ort::Env(ORT_LOGGING_LEVEL_ERROR, "mendrith", drop_message, nullptr);
    }();
    return env;
}

}  // namespace mendrith
