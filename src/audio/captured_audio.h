#pragma once
// The unit of audio the capture thread hands out; the receiver owns it.
#include <cstdint>
#include <vector>

namespace selvane {

struct CapturedAudio {
  // Interleaved frame by frame, `channels` values per frame, nominally -1..1.
  std::vector<float> samples;
  // Frames per second of the stream that produced them.
  std::uint32_t sample_rate = 16000;
  // Values per frame.
  std::uint16_t channels = 1;

  bool operator==(const CapturedAudio&) const = default;
};

}  // namespace selvane
