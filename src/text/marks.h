#pragma once
// The punctuation mark sets shared by the clean-up, the spoken commands and
// the formatting instruction. Pure; any thread.
#include <algorithm>
#include <array>

namespace selvane::text {

// Marks before which spaces go, and whose runs collapse to one.
inline constexpr std::array<char32_t, 10> CLAUSE_MARKS = {
    U'!', U',', U'.', U':', U';', U'?', U'\u060C', U'\u061B', U'\u061F', U'\u06D4'};

// Marks that may close the text before a formatting instruction.
inline constexpr std::array<char32_t, 8> CLOSING_MARKS = {
    U'!', U',', U'.', U'?', U'\u060C', U'\u061B', U'\u061F', U'\u06D4'};

// Marks that end a sentence.
inline constexpr std::array<char32_t, 3> SENTENCE_END_MARKS = {U'.', U'!', U'?'};

template <std::size_t N>
constexpr bool is_one_of(const std::array<char32_t, N>& set, char32_t cp) {
  return std::find(set.begin(), set.end(), cp) != set.end();
}

inline constexpr bool is_clause_mark(char32_t cp) { return is_one_of(CLAUSE_MARKS, cp); }
inline constexpr bool is_closing_mark(char32_t cp) { return is_one_of(CLOSING_MARKS, cp); }
inline constexpr bool is_sentence_end_mark(char32_t cp) { return is_one_of(SENTENCE_END_MARKS, cp); }

}  // namespace selvane::text
