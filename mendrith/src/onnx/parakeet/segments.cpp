/*
 * Turns a DecodeOutput into timed segments per token, word or sentence. build_segments picks the
 * path: tokens map one to one, while the other two go through timed tokens and words, and
 * sentences are then joined from the words. A word or sentence takes its start from its first
 * piece and its end from its last. The functions work from their arguments alone and share no
 * state.
 */
#include "onnx/parakeet/segments.h"

#include "text/unicode.h"

#include <algorithm>

namespace mendrith::onnx::parakeet {
namespace {

constexpr std::string_view kWordStartMark = "\xE2\x96\x81";  // U+2581

// The end of token i: the next timestamp, or start + 0.05 after the last one.
float token_end(const std::vector<float>& timestamps, std::size_t i) {
    // Two tokens on the same frame share a timestamp, so the first gets zero length. With times
    // 0.08 and 0.40 the tokens end at 0.40 and 0.45.
    if (i + 1 < timestamps.size()) return timestamps[i + 1];
    return timestamps[i] + kLastTokenSeconds;
}

bool starts_word(std::string_view text) { return text.starts_with(' ') || text.starts_with(kWordStartMark); }

bool has_sentence_end(std::string_view text) { return text.find_first_of(".!?") != std::string_view::npos; }

}  // namespace

std::vector<TranscriptionSegment> token_segments(const DecodeOutput& output) {
    // The shorter list sets the count. With 5 times and 3 tokens, the third token still ends at
    // the fourth time.
    const std::size_t n = std::min(output.timestamps.size(), output.tokens.size());
    std::vector<TranscriptionSegment> segments;
    segments.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        segments.push_back({output.tokens[i], output.timestamps[i], token_end(output.timestamps, i)});
    }
    return segments;
}

std::vector<TimedToken> build_timed_tokens(const DecodeOutput& output) {
    const std::size_t n = std::min(output.timestamps.size(), output.tokens.size());
    std::vector<TimedToken> tokens;
    tokens.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& text = output.tokens[i];
        tokens.push_back({text, output.timestamps[i], token_end(output.timestamps, i),
                          text::trim_white_space(text).empty()});
    }
    return tokens;
}

std::vector<TimedToken> collect_timed_tokens(const DecodeOutput& output) {
    if (output.tokens.empty() || output.timestamps.empty()) return {};
    std::vector<TimedToken> all;
    for (auto& token : build_timed_tokens(output)) all.push_back(std::move(token));
    return all;
}

std::string word_text(const std::vector<TimedToken>& tokens) {
    std::string text;
    for (const TimedToken& token : tokens) {
        std::string_view piece = token.text;
        // Removes one mark or one space at most, so any further leading space stays in the word.
        if (piece.starts_with(kWordStartMark)) {
            piece.remove_prefix(kWordStartMark.size());
        } else if (piece.starts_with(' ')) {
            piece.remove_prefix(1);
        }
        text += piece;
    }
    return text;
}

std::optional<TimedWord> word_from_tokens(const std::vector<TimedToken>& tokens) {
    std::string text(text::trim_white_space(word_text(tokens)));
    // Also covers an empty token list, for which front() and back() would be undefined.
    if (text.empty()) return std::nullopt;
    return TimedWord{std::move(text), tokens, tokens.front().start, tokens.back().end};
}

std::vector<TimedWord> group_tokens_into_words(const std::vector<TimedToken>& tokens) {
    std::vector<TimedWord> words;
    std::vector<TimedToken> current;
    const auto close = [&] {
        if (current.empty()) return;
        if (auto word = word_from_tokens(current)) words.push_back(std::move(*word));
        current.clear();
    };
    for (const TimedToken& token : tokens) {
        // Tested before the word start, so a token of white space alone is dropped without closing
        // the current word.
        if (token.blank) continue;
        // Tokens " he", "llo" and " you" give the words "hello" and "you".
        if (starts_word(token.text)) close();
        current.push_back(token);
    }
    // No later token closes the last word.
    close();
    return words;
}

std::vector<TranscriptionSegment> segments_from_words(const std::vector<TimedWord>& words) {
    std::vector<TranscriptionSegment> segments;
    for (const TimedWord& word : words) {
        if (text::trim_white_space(word.text).empty()) continue;
        segments.push_back({word.text, word.start, word.end});
    }
    return segments;
}

std::vector<std::string_view> sentence_words(std::span<const TimedWord> words) {
    std::vector<std::string_view> texts;
    for (const TimedWord& word : words) {
        // The views point into the words, which must outlive the result.
        if (!word.text.empty()) texts.push_back(word.text);
    }
    return texts;
}

std::vector<TranscriptionSegment> sentences_from_words(const std::vector<TimedWord>& words) {
    std::vector<TranscriptionSegment> sentences;
    std::size_t first = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The last word closes its sentence even without a mark: "Hi.", "How", "are" give "Hi."
        // and "How are".
        if (!has_sentence_end(words[i].text) && i + 1 < words.size()) continue;
        const std::span<const TimedWord> sentence(words.data() + first, i + 1 - first);
        std::string text;
        for (const std::string_view piece : sentence_words(sentence)) {
            if (!text.empty()) text += ' ';
            text += piece;
        }
        if (!text.empty()) sentences.push_back({std::move(text), sentence.front().start, sentence.back().end});
        // Moves on even when the text was empty, so those words never join the next sentence.
        first = i + 1;
    }
    return sentences;
}

std::vector<TranscriptionSegment> segments_from_sentences(const std::vector<TranscriptionSegment>& sentences) {
    std::vector<TranscriptionSegment> segments;
    for (const TranscriptionSegment& sentence : sentences) {
        if (text::trim_white_space(sentence.text).empty()) continue;
        segments.push_back(sentence);
    }
    return segments;
}

std::vector<TranscriptionSegment> build_segments(const DecodeOutput& output, Granularity granularity) {
    switch (granularity) {
        // Keeps blank tokens and word-start marks, which the other two paths drop.
        case Granularity::Token: return token_segments(output);
        case Granularity::Word: return segments_from_words(group_tokens_into_words(collect_timed_tokens(output)));
        case Granularity::Sentence:
            return segments_from_sentences(sentences_from_words(group_tokens_into_words(collect_timed_tokens(output))));
    }
    return {};
}

}  // namespace mendrith::onnx::parakeet
