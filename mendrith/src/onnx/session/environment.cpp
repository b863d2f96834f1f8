#include "onnx/session/environment.h"

namespace mendrith::onnx::session {
namespace {

void drop_message(void*, OrtLoggingLevel, const char*, const char*, const char*, const char*) {}

}  // namespace

Ort::Env& environment() {
    static Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "mendrith", drop_message, nullptr);
    return env;
}

}  // namespace mendrith::onnx::session
