#include "vad/trim_silence.h"

#include <optional>

namespace selvane {

std::vector<float> trim_silence(std::span<const float> x, const DetectorFactory& make_detector) {
  const std::size_t length = x.size();
  if (length < kFrameSamples) return {x.begin(), x.end()};

  const std::size_t frames = length / kFrameSamples;
  auto detector = make_detector();
  std::optional<std::size_t> first;
  std::size_t last = 0;
  for (std::size_t j = 0; j < frames; ++j) {
    if (is_speech(detector->score(x.subspan(j * kFrameSamples).first<kFrameSamples>()))) {
      if (!first) first = j;
      last = j;
    }
  }
  if (!first) return {x.begin(), x.end()};

  const std::size_t start = *first >= kLeadMarginFrames ? (*first - kLeadMarginFrames) * kFrameSamples : 0;
  const std::size_t end = last + kEndOffsetFrames < frames ? (last + kEndOffsetFrames) * kFrameSamples : length;
  return {x.begin() + static_cast<std::ptrdiff_t>(start), x.begin() + static_cast<std::ptrdiff_t>(end)};
}

}  // namespace selvane
