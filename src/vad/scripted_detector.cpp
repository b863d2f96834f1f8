#include "vad/scripted_detector.h"

namespace selvane {

DetectorFactory scripted_detector_factory(ScoreScript script) {
  return [script = std::move(script)]() -> std::unique_ptr<VoiceDetector> {
    return std::make_unique<ScriptedDetector>(script);
  };
}

DetectorFactory detector_from_scores(std::vector<float> scores, float rest) {
  return scripted_detector_factory([scores = std::move(scores), rest](std::size_t i, Frame) {
    return i < scores.size() ? scores[i] : rest;
  });
}

}  // namespace selvane
