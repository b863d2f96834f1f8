/*
 * Takes raw samples to a transcript with timed segments. The public entry points lead to
 * transcribe, which sends the samples through recognize_batch as a batch of one and has
 * build_segments cut the result; exceptions from that path are turned into EngineError values.
 * prepend_silence stands apart, and nothing here calls it.
 */
#include "mendrith/parakeet.h"
#include "onnx/parakeet/recognize.h"
#include "onnx/parakeet/segments.h"

#include <new>

namespace mendrith::onnx::parakeet {
namespace {

// 16 samples per millisecond means audio at 16,000 samples per second.
constexpr std::size_t kSamplesPerMillisecond = 16;

std::expected<TranscriptionResult, EngineError> transcribe(ParakeetModel& model, std::span<const float> samples,
                                                           Granularity granularity) {
    // One row as wide as the input, so the single length below equals the row width and there is
    // no padding.
    Waveforms waveforms{std::vector<float>(samples.begin(), samples.end()), 1, samples.size()};
    const std::int64_t lengths[1] = {static_cast<std::int64_t>(samples.size())};
    auto outputs = recognize_batch(model.parts(), waveforms, lengths);
    if (!outputs) return std::unexpected(std::move(outputs.error()));
    // front() on an empty vector is undefined, so this test has to come first.
    if (outputs->empty()) return std::unexpected(EngineError::inference("No transcription result returned"));
    const DecodeOutput& first = outputs->front();
    return TranscriptionResult{first.text, build_segments(first, granularity)};
}

}  // namespace

std::expected<TranscriptionResult, EngineError> transcribe_with_timestamps(ParakeetModel& model,
                                                                           std::span<const float> samples,
                                                                           Granularity granularity) {
    try {
        return transcribe(model, samples, granularity);
    } catch (const std::bad_alloc&) {
        // std::bad_alloc derives from std::exception, so its handler must stand before the general
        // one.
        return std::unexpected(EngineError::other("out of memory"));
    } catch (const std::exception& error) {
        return std::unexpected(EngineError::other(error.what()));
    }
}

std::expected<TranscriptionResult, EngineError> transcribe_samples(ParakeetModel& model,
                                                                   std::span<const float> samples) {
    return transcribe_with_timestamps(model, samples, Granularity::Token);
}

std::vector<float> prepend_silence(std::span<const float> samples, std::uint32_t milliseconds) {
    // 100 ms gives 1600 zeros ahead of the samples; 0 ms gives a plain copy.
    std::vector<float> out(static_cast<std::size_t>(milliseconds) * kSamplesPerMillisecond, 0.0f);
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

}  // namespace mendrith::onnx::parakeet
