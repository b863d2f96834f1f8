/*
 * Scores frames through a sliding window of 576 samples and builds factories whose detectors share
 * one model. Each call to score puts the frame at the window's end, runs the model, then shifts
 * the window for the next call, so frames must come in order with none skipped.
 */
#include "vad/silero_detector.h"

#include <algorithm>
#include <string>

#include "core/log.h"

namespace selvane {

float SileroDetector::score(Frame frame) {
  constexpr std::size_t kTail = SileroModel::kInput - kFrameSamples;  // 320: context + previous frame
  std::ranges::copy(frame, window_.begin() + kTail);
  auto result = model_->run(window_, chains_[next_ % 2]);
  ++next_;
  // Slide: the last 64 samples of the previous frame become the context, this
  // frame becomes the previous one.
  std::copy(window_.begin() + (kTail - SileroModel::kContext), window_.end(), window_.begin());
  // Looked at only after the slide, so a failed run still leaves the window and the chain turn
  // right for the next frame.
  if (!result) {
    if (!failed_) logf("voice detector failed: {}", result.error());
    failed_ = true;
    return 0.0f;
  }
  return std::clamp(*result, 0.0f, 1.0f);
}

DetectorFactory silero_detector_factory(std::shared_ptr<const SileroModel> model) {
  return [model = std::move(model)]() -> std::unique_ptr<VoiceDetector> {
    return std::make_unique<SileroDetector>(model);
  };
}

Result<DetectorFactory> load_voice_detector(const std::optional<std::filesystem::path>& given) {
  auto path = find_silero_model(given);
  if (!path) {
    std::string looked;
    for (const auto& place : silero_model_places(given)) looked += (looked.empty() ? "" : ", ") + place.string();
    return fail(fmt::format("voice detector model {} missing (looked for {})", kSileroModelFile, looked));
  }
  // Loaded here, so a broken model file fails now and not when the first detector is made.
  auto model = SileroModel::load(*path);
  if (!model) return fail(model.error());
  return silero_detector_factory(std::move(*model));
}

}  // namespace selvane
