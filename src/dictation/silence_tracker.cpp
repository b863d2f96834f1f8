/*
 * Scores a growing buffer frame by frame, keeping its position between calls until a reset starts
 * a new buffer.
 */
#include "dictation/silence_tracker.h"

namespace selvane::dictation {

SilenceTracker::SilenceTracker(DetectorFactory make_detector) : make_detector_(std::move(make_detector)) {
  reset();
}

void SilenceTracker::reset() {
  detector_ = make_detector_();
  scanned_ = 0;
  silence_ = 0;
  heard_speech_ = false;
}

void SilenceTracker::scan(std::span<const float> mono) {
  // With 1000 samples, three frames (768 samples) are scored and the other 232 wait.
  while (scanned_ + kFrameSamples <= mono.size()) {
    Frame frame(mono.data() + scanned_, kFrameSamples);
    if (is_speech(detector_->score(frame))) {
      heard_speech_ = true;
      silence_ = 0;
    } else {
      silence_ += kFrameSamples;
    }
    scanned_ += kFrameSamples;
  }
}

}  // namespace selvane::dictation
