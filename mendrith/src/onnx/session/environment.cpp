#include "onnx/session/environment.h"

#include "mendrith/telemetry_off.h"

namespace mendrith::onnx::session {
namespace {

void drop_message(void*, OrtLoggingLevel, const char*, const char*, const char*, const char*) {}

// Sets ORT_DISABLE_TELEMETRY before main (see mendrith/telemetry_off.h).
const TelemetryOffAtStart telemetry_off;

}  // namespace

Ort::Env& environment() {
    static Ort::Env env = [] {
        keep_telemetry_off();
        return Ort::Env(ORT_LOGGING_LEVEL_ERROR, "mendrith", drop_message, nullptr);
    }();
    return env;
}

}  // namespace mendrith::onnx::session
