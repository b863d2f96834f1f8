#pragma once
// The voice-activity detector as the recording worker and the silence trim
// use it: a stateful scorer of 256-sample frames of 16 kHz mono audio.
//
// A detector keeps history from one frame to the next, so the frames of one
// piece of audio are scored in order on one detector; a new detector starts
// over. One detector belongs to one thread at a time. Factories may be called
// from any thread at once.
#include <cstddef>
#include <functional>
#include <memory>
#include <span>

namespace selvane {

inline constexpr std::size_t kFrameSamples = 256;  // 16 ms at 16 kHz
inline constexpr float kSpeechThreshold = 0.5f;

using Frame = std::span<const float, kFrameSamples>;

class VoiceDetector {
 public:
  virtual ~VoiceDetector() = default;
  // The likelihood of speech in this frame, 0 to 1.
  virtual float score(Frame frame) = 0;
};

// Makes a fresh detector with no history (all of its state zero).
using DetectorFactory = std::function<std::unique_ptr<VoiceDetector>()>;

// A frame is speech when its score is strictly above 0.5.
inline bool is_speech(float score) { return score > kSpeechThreshold; }

}  // namespace selvane
