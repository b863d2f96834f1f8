// The Parakeet speech engine: load a model folder, transcribe 16 kHz mono audio.
//
//   auto model = load_parakeet_model(folder, Quantization::Int8);
//   if (!model) show(model.error().text());
//   auto padded = prepend_silence(samples, 250);
//   auto result = transcribe_samples(*model, padded);   // text + token segments
//
// Threading: loading runs on the calling thread and takes no lock. A loaded
// model may move between threads, but must be used by one transcription at a
// time: the caller serialises calls (the program holds its engine lock around
// every decode). Transcription blocks the caller while ONNX Runtime works on
// its own thread pools. No function here throws.
#pragma once

#include "mendrith/engine_error.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mendrith::onnx::session {

// Which variant of a model file is wanted; the value names the file suffix.
enum class Quantization { None = 0, Fp16 = 1, Int8 = 2, Int4 = 3 };

}  // namespace mendrith::onnx::session

namespace mendrith::onnx::parakeet {

using session::Quantization;

struct ModelParts;  // the sessions and the vocabulary; private to the package

// A loaded model: three inference sessions and the vocabulary. Never copied;
// destroying it releases the sessions.
class ParakeetModel {
public:
    explicit ParakeetModel(std::unique_ptr<ModelParts> parts);
    ParakeetModel(ParakeetModel&&) noexcept;
    ParakeetModel& operator=(ParakeetModel&&) noexcept;
    ParakeetModel(const ParakeetModel&) = delete;
    ParakeetModel& operator=(const ParakeetModel&) = delete;
    ~ParakeetModel();

    // Token texts by id (the word-start mark already turned into a space).
    const std::vector<std::string>& vocab() const;
    std::size_t vocab_size() const;
    std::uint32_t blank_idx() const;

    // The sessions and vocabulary, for the package's own code.
    ModelParts& parts() { return *parts_; }

private:
    std::unique_ptr<ModelParts> parts_;
};

enum class Granularity { Token = 0, Word = 1, Sentence = 2 };

struct TranscriptionSegment {
    std::string text;
    float start = 0.0f;  // seconds from the start of the samples given
    float end = 0.0f;

    bool operator==(const TranscriptionSegment&) const = default;
};

struct TranscriptionResult {
    std::string text;
    std::optional<std::vector<TranscriptionSegment>> segments;  // always set by this package
};

// Loads "encoder-model", "decoder_joint-model" (the file for `quantization`
// when present, else the plain ".onnx"), "nemo128.onnx" and "vocab.txt" from
// `folder`. Takes seconds on the real model.
std::expected<ParakeetModel, EngineError> load_parakeet_model(const std::filesystem::path& folder,
                                                              Quantization quantization);

// Transcribes one utterance of 16 kHz mono samples with segments of the
// chosen granularity.
std::expected<TranscriptionResult, EngineError> transcribe_with_timestamps(ParakeetModel& model,
                                                                           std::span<const float> samples,
                                                                           Granularity granularity);

// transcribe_with_timestamps with token segments.
std::expected<TranscriptionResult, EngineError> transcribe_samples(ParakeetModel& model,
                                                                   std::span<const float> samples);

// `milliseconds` x 16 zero samples followed by a copy of `samples`.
std::vector<float> prepend_silence(std::span<const float> samples, std::uint32_t milliseconds);

}  // namespace mendrith::onnx::parakeet
