#pragma once
// The program's side of the Parakeet engine package: loading the model folder
// and decoding with silence padding around the audio.
//
// Threads: load on any thread, no lock; decode on the caller's thread with
// engine_lock held by the caller (one decode per model at a time).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <mendrith/parakeet.h>

#include "core/result.h"

namespace selvane::engine {

using mendrith::onnx::parakeet::EngineError;
using mendrith::onnx::parakeet::ParakeetModel;
using mendrith::onnx::parakeet::TranscriptionResult;

// The loaded model, shared by the Engine that holds it.
class ParakeetHandle {
 public:
  explicit ParakeetHandle(ParakeetModel model) : model_(std::move(model)) {}
  // Mutable: decodes are serialised by the caller's engine lock.
  ParakeetModel& model() const { return model_; }

 private:
  mutable ParakeetModel model_;
};

struct TranscribeOptions {
  std::optional<std::uint32_t> leading_silence_ms;   // absent: 250
  std::optional<std::uint32_t> trailing_silence_ms;  // absent: 0
};

// The int8 model of the folder; the error is the package's error text (the
// caller adds "load parakeet: ").
Result<std::shared_ptr<ParakeetHandle>> load_parakeet_model(const std::filesystem::path& folder);

// Pads with zeros (lead before, trail after), decodes with token segments and
// moves the segment times back by the lead, never below 0.
std::expected<TranscriptionResult, EngineError> transcribe_with_padding(ParakeetModel& model,
                                                                        std::span<const float> samples,
                                                                        const TranscribeOptions& options);

// transcribe_with_padding with both options absent: the text as the package
// returns it (not yet trimmed or stripped), or the error's text.
Result<std::string> transcribe_parakeet(const ParakeetHandle& model, std::span<const float> samples);

}  // namespace selvane::engine
