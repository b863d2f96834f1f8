// Timed segments of a decoded transcript: per token, per word, per sentence.
// Pure functions in 32-bit float arithmetic; any thread.
#pragma once

#include "mendrith/parakeet.h"
#include "onnx/parakeet/recognize.h"

#include <string>
#include <string_view>
#include <vector>

namespace mendrith::onnx::parakeet {

// Seconds the last token lasts past its start.
inline constexpr float kLastTokenSeconds = 0.05f;

struct TimedToken {
    std::string text;
    float start = 0.0f;
    float end = 0.0f;
    bool blank = false;  // only white space
};

struct TimedWord {
    std::string text;
    std::vector<TimedToken> tokens;
    float start = 0.0f;
    float end = 0.0f;
};

std::vector<TranscriptionSegment> token_segments(const DecodeOutput& output);

std::vector<TimedToken> build_timed_tokens(const DecodeOutput& output);
std::vector<TimedToken> collect_timed_tokens(const DecodeOutput& output);

std::string word_text(const std::vector<TimedToken>& tokens);
// Empty when the word's text is empty after trimming.
std::optional<TimedWord> word_from_tokens(const std::vector<TimedToken>& tokens);
std::vector<TimedWord> group_tokens_into_words(const std::vector<TimedToken>& tokens);

std::vector<TranscriptionSegment> segments_from_words(const std::vector<TimedWord>& words);
std::vector<std::string_view> sentence_words(std::span<const TimedWord> words);
std::vector<TranscriptionSegment> sentences_from_words(const std::vector<TimedWord>& words);
std::vector<TranscriptionSegment> segments_from_sentences(const std::vector<TranscriptionSegment>& sentences);

// The segments of `output` at `granularity`.
std::vector<TranscriptionSegment> build_segments(const DecodeOutput& output, Granularity granularity);

}  // namespace mendrith::onnx::parakeet
