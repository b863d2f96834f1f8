#pragma once
// The voice detector on the Silero model.
//
// The model scores 512-sample windows, each preceded by the 64 samples before
// it as context, and carries a recurrent state from one window to the next
// 512 samples on. Our frames are 256 samples, so each frame gets the score of
// the 512-sample window that ends with it: the previous frame and this one
// (zeros before the first frame), with the 64 samples before them as context.
// The windows that end on even frames and those that end on odd frames form
// two chains, each stepping 512 samples at a time as the model expects, and
// each chain keeps its own recurrent state. So every frame costs one model
// run and is scored as soon as it arrives.
//
// A detector holds only that state and the last 320 samples; the session is
// shared. Not thread-safe: one thread at a time.
#include <array>
#include <memory>

#include "vad/silero_model.h"
#include "vad/voice_detector.h"

namespace selvane {

class SileroDetector : public VoiceDetector {
 public:
  explicit SileroDetector(std::shared_ptr<const SileroModel> model) : model_(std::move(model)) {}
  // A failed run scores 0 (logged once per detector).
  float score(Frame frame) override;

 private:
  std::shared_ptr<const SileroModel> model_;
  std::array<SileroModel::State, 2> chains_{};
  // Context then the previous frame, followed by room for the current one.
  std::array<float, SileroModel::kInput> window_{};
  std::size_t next_ = 0;
  bool failed_ = false;
};

DetectorFactory silero_detector_factory(std::shared_ptr<const SileroModel> model);

// Finds the model (see find_silero_model), loads it once and returns a factory
// sharing it. Errors: "voice detector model silero_vad.onnx missing (looked
// for {places})", or the load error, which names the file.
Result<DetectorFactory> load_voice_detector(const std::optional<std::filesystem::path>& given);

}  // namespace selvane
