#pragma once
// The rule-based clean-up of a transcript: invented sign-off sentences,
// filler words, the personal dictionary, spacing before punctuation and the
// first capital. Pure functions that never fail; any thread (the
// transcription job calls them on its own).
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace selvane::text {

using PairList = std::vector<std::pair<std::string, std::string>>;

// Sign-off sentences that speech models invent from trailing silence.
inline constexpr std::array<std::string_view, 7> HALLUCINATION_PHRASES = {
    "thank you",           "please subscribe",      "thank you so much",     "thanks for watching",
    "thank you very much", "thanks for listening", "thank you for watching"};

inline constexpr std::array<std::string_view, 6> FILLER_WORDS = {"um",  "uh",  "erm",
                                                                 "uhh", "umm", "hmm"};

// Removes trailing sentences that are wholly one of HALLUCINATION_PHRASES;
// the result is trimmed.
std::string strip_hallucinations(std::string_view text);

// The whole clean-up with the (heard, correct) dictionary pairs in order.
std::string clean_transcript(std::string_view text, const PairList& dictionary);

// Whether a word, without its surrounding punctuation, is a filler.
bool is_filler_word(std::string_view word);

// Removes the ASCII spaces directly before each clause mark.
std::string tidy_punctuation_spacing(std::string_view text);

}  // namespace selvane::text
