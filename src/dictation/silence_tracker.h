#pragma once
// The worker's streaming voice-activity bookkeeping: scores the whole
// 256-sample frames of a growing 16 kHz mono buffer that it has not scored
// yet and counts the silence since the last speech frame. One thread.
#include <cstddef>
#include <memory>
#include <span>

#include "vad/voice_detector.h"

namespace selvane::dictation {

inline constexpr float kSamplesPerSecond = 16000.0f;

class SilenceTracker {
 public:
  explicit SilenceTracker(DetectorFactory make_detector);

  // Back to no samples scored, no silence, no speech heard, a fresh detector.
  void reset();
  // Scores the frames of `mono` that earlier calls did not score; a partial
  // frame at the end waits for a later call. `mono` starts where the buffer
  // starts.
  void scan(std::span<const float> mono);

  bool heard_speech() const { return heard_speech_; }
  // The silence since the last speech frame, in samples ÷ 16000.
  float silence_secs() const { return static_cast<float>(silence_) / kSamplesPerSecond; }

 private:
  DetectorFactory make_detector_;
  std::unique_ptr<VoiceDetector> detector_;
  std::size_t scanned_ = 0;
  std::size_t silence_ = 0;
  bool heard_speech_ = false;
};

}  // namespace selvane::dictation
