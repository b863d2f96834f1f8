// Proves that the two native dependencies link and run.
#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>
#include <whisper.h>

#include <string>

#include "mendrith/telemetry_off.h"

TEST(Deps, WhisperReportsSystemInfo) {
  const char* info = whisper_print_system_info();
  ASSERT_NE(info, nullptr);
  EXPECT_NE(std::string(info).find("CPU"), std::string::npos) << info;
}

// ONNX Runtime's telemetry stays off in this process too.
const mendrith::TelemetryOffAtStart telemetry_off;

TEST(Deps, OnnxRuntimeLoadsTheSileroModel) {
  mendrith::keep_telemetry_off();
  Ort::Env env(ORT_LOGGING_LEVEL_FATAL, "deps-test");
  Ort::SessionOptions opts;
  opts.SetIntraOpNumThreads(1);
  Ort::Session session(env, SILERO_MODEL, opts);
  EXPECT_GE(session.GetInputCount(), 2u);
  EXPECT_GE(session.GetOutputCount(), 2u);
  Ort::AllocatorWithDefaultOptions alloc;
  std::string first = session.GetInputNameAllocated(0, alloc).get();
  EXPECT_EQ(first, "input");
}
