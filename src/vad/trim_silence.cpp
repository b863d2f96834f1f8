/*
 * Cuts a recording to the stretch between its first and last speech frames, widened by margins.
 * speech_span answers nothing when no speech is found, and trim_silence then returns the whole
 * input.
 */
#include "vad/trim_silence.h"

#include <optional>
#include <utility>

namespace selvane {

std::vector<float> trim_silence(std::span<const float> x, const DetectorFactory& make_detector) {
  std::optional<std::vector<float>> speech = speech_span(x, make_detector);
  if (!speech) return {x.begin(), x.end()};
  return std::move(*speech);
}

std::optional<std::vector<float>> speech_span(std::span<const float> x, const DetectorFactory& make_detector) {
  const std::size_t length = x.size();
  if (length < kFrameSamples) return std::nullopt;

  // Rounds down: 1000 samples make 3 frames of 256, and the last 232 are not scored.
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
  if (!first) return std::nullopt;

  // Compared before subtracting, because the unsigned difference would wrap when speech starts
  // within the margin.
  const std::size_t start = *first >= kLeadMarginFrames ? (*first - kLeadMarginFrames) * kFrameSamples : 0;
  // Once the margin reaches the last frame the end is `length`, which keeps the unscored remainder
  // too.
  const std::size_t end = last + kEndOffsetFrames < frames ? (last + kEndOffsetFrames) * kFrameSamples : length;
  return std::vector<float>(x.begin() + static_cast<std::ptrdiff_t>(start),
                            x.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace selvane
