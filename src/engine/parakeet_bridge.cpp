/*
 * Loads the int8 Parakeet model into a shared handle and decodes samples with it. The plain text
 * call goes through the padding one with default options, so its audio gets a lead of silence too.
 * Package errors become their text at this boundary.
 */
#include "engine/parakeet_bridge.h"

#include <algorithm>

namespace selvane::engine {

namespace parakeet = mendrith::onnx::parakeet;

Result<std::shared_ptr<ParakeetHandle>> load_parakeet_model(const std::filesystem::path& folder) {
  auto model = parakeet::load_parakeet_model(folder, parakeet::Quantization::Int8);
  if (!model) return fail(model.error().text());
  return std::make_shared<ParakeetHandle>(std::move(*model));
}

std::expected<TranscriptionResult, EngineError> transcribe_with_padding(ParakeetModel& model,
                                                                        std::span<const float> samples,
                                                                        const TranscribeOptions& options) {
  // An absent option takes its default, while an explicit 0 turns that side's padding off; with
  // both at 0 the caller's samples are decoded without a copy.
  const std::uint32_t lead = options.leading_silence_ms.value_or(250);
  const std::uint32_t trail = options.trailing_silence_ms.value_or(0);
  if (lead == 0 && trail == 0) return parakeet::transcribe_samples(model, samples);

  std::vector<float> padded = lead > 0 ? parakeet::prepend_silence(samples, lead)
                                       : std::vector<float>(samples.begin(), samples.end());
  // 16 samples make one millisecond at 16 kHz, so a trail of 100 ms appends 1600 zeros.
  if (trail > 0) padded.resize(padded.size() + static_cast<size_t>(trail) * 16, 0.0f);
  auto result = parakeet::transcribe_samples(model, padded);
  if (!result) return result;
  if (lead > 0 && result->segments) {
    // Segment times count from the padded start: with a lead of 250 ms, 0.75 s becomes 0.5 s, and
    // 0.1 s is held at 0.
    const float shift = static_cast<float>(lead) / 1000.0f;
    for (auto& segment : *result->segments) {
      segment.start = std::max(segment.start - shift, 0.0f);
      segment.end = std::max(segment.end - shift, 0.0f);
    }
  }
  return result;
}

Result<std::string> transcribe_parakeet(const ParakeetHandle& model, std::span<const float> samples) {
  auto result = transcribe_with_padding(model.model(), samples, TranscribeOptions{});
  if (!result) return fail(result.error().text());
  return std::move(result->text);
}

}  // namespace selvane::engine
