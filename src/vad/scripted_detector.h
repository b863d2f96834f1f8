#pragma once
// A detector for tests whose scores come from a script: a function of the
// frame's index (counted from 0 on each new detector) and its samples.
#include <cstddef>
#include <functional>

#include "vad/voice_detector.h"

namespace selvane {

using ScoreScript = std::function<float(std::size_t frame_index, Frame frame)>;

class ScriptedDetector : public VoiceDetector {
 public:
  explicit ScriptedDetector(ScoreScript script) : script_(std::move(script)) {}
  float score(Frame frame) override { return script_(next_++, frame); }

 private:
  ScoreScript script_;
  std::size_t next_ = 0;
};

DetectorFactory scripted_detector_factory(ScoreScript script);

}  // namespace selvane
