#pragma once
// The Whisper path over whisper.cpp: loading a ggml model into a shared
// context (weights only) and decoding 16 kHz mono samples with a fresh
// decoding state per call.
//
// Threads: load_whisper_model may run on any thread and takes no lock (it
// reads the file for seconds). transcribe_whisper runs on the caller's thread
// (the caller holds engine_lock, so decodes never overlap) plus whisper.cpp's
// own worker threads inside the call; it blocks until the decode ends.
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "engine/engine.h"

namespace selvane::engine {

inline constexpr size_t kMinUtteranceSamples = 1600;

// Routes nothing: whisper.cpp's and ggml's own log lines are silenced so that
// standard error holds only the program's lines. Idempotent, thread-safe.
void silence_whisper_log();

// "bad model path" when the path is not UTF-8; "load model: Failed to create
// a new whisper context." when whisper.cpp refuses the file.
Result<Engine> load_whisper_model(const std::filesystem::path& path);

// max(2, n - 2) for n logical processors; 4 when the count is unknown (0).
int whisper_thread_count(unsigned processors);

// The text of whisper_full_with_state's result code (empty for 0).
std::string whisper_error_text(int code);

// Decodes with greedy search; segments joined, trimmed, annotations stripped.
Result<std::string> transcribe_whisper(const std::shared_ptr<whisper_context>& context,
                                       std::span<const float> samples, std::string_view language);

}  // namespace selvane::engine
