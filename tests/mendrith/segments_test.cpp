/*
 * Checks how decoded tokens and their start times become segments by token, word or sentence. A
 * token ends where the next one starts, or 0.05 s after its own start if none follows; words and
 * sentences run from the start of their first token to the end of their last. Times are compared
 * exactly, so the expected values use the same float arithmetic.
 */
#include "onnx/parakeet/segments.h"

#include <gtest/gtest.h>

using namespace mendrith::onnx::parakeet;

namespace {

// Takes the tokens first, while DecodeOutput holds them last. The text stays empty because the
// segments are built from tokens and times alone.
DecodeOutput decoded(std::vector<std::string> tokens, std::vector<float> timestamps) {
    return DecodeOutput{"", std::move(timestamps), std::move(tokens)};
}

// Kept as a float so that sums such as 0.4f + k005 are single precision sums.
const float k005 = 0.05f;

}  // namespace

TEST(Segments, TokenGranularity) {
    const auto out = decoded({" Hel", "lo", " world", "."}, {0.0f, 0.08f, 0.24f, 0.4f});
    const std::vector<TranscriptionSegment> expected{
        {" Hel", 0.0f, 0.08f}, {"lo", 0.08f, 0.24f}, {" world", 0.24f, 0.4f}, {".", 0.4f, 0.4f + k005}};
    EXPECT_EQ(build_segments(out, Granularity::Token), expected);
    // 0.4f + 0.05f in single precision, not the float nearest to 0.45
    EXPECT_EQ(expected.back().end, 0x1.ccccce0p-2f);
}

// Tokens and times are paired by index up to the shorter list: with one time for "a", "b" and "c",
// just "a" gets a segment.
TEST(Segments, TokenGranularityEdges) {
    // same frame: the first gets end = start; white-space tokens make segments too
    EXPECT_EQ(build_segments(decoded({" a", " ", "b"}, {0.16f, 0.16f, 0.24f}), Granularity::Token),
              (std::vector<TranscriptionSegment>{{" a", 0.16f, 0.16f}, {" ", 0.16f, 0.24f}, {"b", 0.24f, 0.24f + k005}}));
    // more timestamps than tokens: the last token still ends at the next timestamp
    EXPECT_EQ(build_segments(decoded({"a", "b"}, {0.0f, 0.08f, 0.16f}), Granularity::Token),
              (std::vector<TranscriptionSegment>{{"a", 0.0f, 0.08f}, {"b", 0.08f, 0.16f}}));
    // more tokens than timestamps
    EXPECT_EQ(build_segments(decoded({"a", "b", "c"}, {0.5f}), Granularity::Token),
              (std::vector<TranscriptionSegment>{{"a", 0.5f, 0.5f + k005}}));
}

TEST(Segments, WordGranularity) {
    const auto out = decoded({" Hel", "lo", " world", "."}, {0.0f, 0.08f, 0.24f, 0.4f});
    // " world" opens a new word with its leading space, while "lo" and "." have none and join the
    // word before them.
    EXPECT_EQ(build_segments(out, Granularity::Word),
              (std::vector<TranscriptionSegment>{{"Hello", 0.0f, 0.24f}, {"world.", 0.24f, 0.4f + k005}}));
}

TEST(Segments, WordRules) {
    // One leading mark is taken off and then white space is trimmed. "  a" so loses both spaces,
    // but a second U+2581 is not white space and stays. Unicode spaces such as U+00A0 and U+2003
    // count as white space too.
    const struct {
        const char* name;
        std::vector<std::string> tokens;
        std::vector<std::string> words;
    } cases[] = {
        {"first token opens a word without a mark", {"ab", "c", " d"}, {"abc", "d"}},
        {"U+2581 starts a word and loses one mark", {"\xE2\x96\x81x", "\xE2\x96\x81\xE2\x96\x81y"}, {"x", "\xE2\x96\x81y"}},
        {"only one leading space is removed", {"  a", "b"}, {"ab"}},
        {"white-space tokens belong to no word", {" a", " ", "\t", "b"}, {"ab"}},
        {"a word empty after trimming is dropped", {" a", " \xC2\xA0", "\xE2\x80\x83"}, {"a"}},
        {"no tokens", {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<float> times;
        // Token i starts at second i; one time for each token keeps any from being dropped for
        // want of a time.
        for (std::size_t i = 0; i < c.tokens.size(); ++i) times.push_back(static_cast<float>(i));
        std::vector<std::string> words;
        for (const auto& segment : build_segments(decoded(c.tokens, times), Granularity::Word)) {
            words.push_back(segment.text);
        }
        EXPECT_EQ(words, c.words) << c.name;
    }
}

TEST(Segments, WhiteSpaceTokenNeitherStartsNorEndsAWord) {
    const auto words = group_tokens_into_words(
        build_timed_tokens(decoded({" a", " ", "b", " c"}, {0.0f, 1.0f, 2.0f, 3.0f})));
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].text, "ab");
    EXPECT_EQ(words[0].start, 0.0f);
    // "ab" ends at 3.0, the start of " c". The space token at 1.0 does not split the word, nor is
    // it among the word's two tokens.
    EXPECT_EQ(words[0].end, 3.0f);
    EXPECT_EQ(words[0].tokens.size(), 2u);
    EXPECT_EQ(words[1].end, 3.0f + k005);
}

TEST(Segments, SentenceGranularity) {
    // A sentence closes after a word that holds a mark anywhere, so "3.5" and "e.g." close one
    // too. In " a", " b", "!", " c" the mark joins "b", which closes "a b!" at 3.0, and the
    // leftover "c" still becomes a sentence.
    const struct {
        const char* name;
        std::vector<std::string> tokens;
        std::vector<TranscriptionSegment> sentences;
    } cases[] = {
        {"two sentences",
         {" Hello", " world.", " How", " are", " you?"},
         {{"Hello world.", 0.0f, 2.0f}, {"How are you?", 2.0f, 4.0f + k005}}},
        {"a mark inside a word ends the sentence", {" it", " is", " 3.5", " now"},
         {{"it is 3.5", 0.0f, 3.0f}, {"now", 3.0f, 3.0f + k005}}},
        {"e.g. too", {" e.g.", " this"}, {{"e.g.", 0.0f, 1.0f}, {"this", 1.0f, 1.0f + k005}}},
        {"no sentence end: one sentence of all words", {" a", " b", "!", " c"},
         {{"a b!", 0.0f, 3.0f}, {"c", 3.0f, 3.0f + k005}}},
        {"no words", {" ", "\t"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<float> times;
        for (std::size_t i = 0; i < c.tokens.size(); ++i) times.push_back(static_cast<float>(i));
        EXPECT_EQ(build_segments(decoded(c.tokens, times), Granularity::Sentence), c.sentences) << c.name;
    }
}

TEST(Segments, NothingEmittedGivesNoSegments) {
    for (const auto g : {Granularity::Token, Granularity::Word, Granularity::Sentence}) {
        EXPECT_TRUE(build_segments(decoded({}, {}), g).empty());
        // A token without a time yields nothing at any granularity, the same as no tokens at all.
        EXPECT_TRUE(build_segments(decoded({"a"}, {}), g).empty());
    }
}
