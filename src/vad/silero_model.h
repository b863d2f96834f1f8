#pragma once
// The Silero voice-activity model on ONNX Runtime: one inference session,
// loaded once and shared by every detector. run() may be called from any
// number of threads at once (the session's Run is thread-safe); the model
// keeps no per-call state. ONNX Runtime's own logging is switched off.
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/result.h"

namespace selvane {

class SileroModel {
 public:
  static constexpr std::size_t kWindow = 512;   // samples scored per run
  static constexpr std::size_t kContext = 64;   // samples before the window
  static constexpr std::size_t kInput = kContext + kWindow;
  static constexpr std::size_t kState = 2 * 1 * 128;

  using State = std::array<float, kState>;

  // Loads the model file. Error: "voice detector model {path}: {reason}".
  static Result<std::shared_ptr<const SileroModel>> load(const std::filesystem::path& path);

  ~SileroModel();
  SileroModel(const SileroModel&) = delete;
  SileroModel& operator=(const SileroModel&) = delete;

  // Scores one window (context then window samples) and advances `state` in
  // place. Error: ONNX Runtime's text. Blocks for the computation only.
  Result<float> run(std::span<const float, kInput> input, State& state) const;

 private:
  struct Impl;
  explicit SileroModel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

inline constexpr const char* kSileroModelFile = "silero_vad.onnx";

// Where the model file may be, in the order looked at: `given`, then
// models/silero_vad.onnx beside the executable, then
// ../share/selvane/silero_vad.onnx from the executable's folder.
std::vector<std::filesystem::path> silero_model_places(const std::optional<std::filesystem::path>& given);

// The first of those places that holds a file.
std::optional<std::filesystem::path> find_silero_model(const std::optional<std::filesystem::path>& given);

}  // namespace selvane
