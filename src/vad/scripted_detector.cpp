/*
 * Builds a new scripted detector per factory call, each holding its own copy of the script.
 */
#include "vad/scripted_detector.h"

namespace selvane {

DetectorFactory scripted_detector_factory(ScoreScript script) {
  return [script = std::move(script)]() -> std::unique_ptr<VoiceDetector> {
    return std::make_unique<ScriptedDetector>(script);
  };
}

}  // namespace selvane
