// Proves that the two native dependencies link and run.
#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>
#include <whisper.h>

#include <string>

#include "mendrith/onnx_environment.h"

TEST(Deps, WhisperReportsSystemInfo) {
  const char* info = whisper_print_system_info();
  ASSERT_NE(info, nullptr);
  EXPECT_NE(std::string(info).find("CPU"), std::string::npos) << info;
}

// In the program's own environment, which keeps ONNX Runtime's telemetry off.
TEST(Deps, OnnxRuntimeLoadsTheSileroModel) {
  Ort::SessionOptions opts;
  opts.SetIntraOpNumThreads(1);
  Ort::Session session(mendrith::onnx_environment(), SILERO_MODEL, opts);
  EXPECT_GE(session.GetInputCount(), 2u);
  EXPECT_GE(session.GetOutputCount(), 2u);
  Ort::AllocatorWithDefaultOptions alloc;
  std::string first = session.GetInputNameAllocated(0, alloc).get();
  EXPECT_EQ(first, "input");
}
