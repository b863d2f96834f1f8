// Makes the program's ONNX Runtime environment through one of its users, then ends:
//   ort_env_probe vad <silero model file>
//   ort_env_probe parakeet <Parakeet model folder>
// The telemetry test runs it with a clean environment of its own, since an
// environment is made once per process.
#include <cstdio>
#include <string_view>

#include "mendrith/parakeet.h"
#include "vad/silero_model.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string_view what = argv[1];
  if (what == "vad") {
    auto model = selvane::SileroModel::load(argv[2]);
    if (!model) {
      std::fprintf(stderr, "%s\n", model.error().c_str());
      return 1;
    }
    return 0;
  }
  if (what == "parakeet") {
    auto model = mendrith::onnx::parakeet::load_parakeet_model(argv[2], mendrith::onnx::parakeet::Quantization::Int8);
    if (!model) {
      std::fprintf(stderr, "%s\n", model.error().text().c_str());
      return 1;
    }
    return 0;
  }
  return 2;
}
