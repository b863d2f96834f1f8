// Code-point level helpers over UTF-8 text for the vocabulary reader, the
// transcript clean-up and the segment builder. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace mendrith::text {

// Stands for a byte that does not start a valid sequence; it is neither white
// space nor a word character, so malformed text passes through unchanged.
inline constexpr char32_t kMalformed = 0x110000;

// One decoded code point and the number of bytes it took (1 for kMalformed).
struct CodePoint {
    char32_t value;
    std::size_t length;
};

CodePoint decode_at(std::string_view text, std::size_t offset);
// The code point that ends at `end` (exclusive); `end` must be above 0.
CodePoint decode_before(std::string_view text, std::size_t end);

bool is_valid_utf8(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t c);
// A word character in the Unicode sense of regular expressions: Alphabetic,
// marks, decimal digits, connector punctuation and Join_Control.
bool is_word_char(char32_t c);

std::string_view trim_white_space_end(std::string_view text);
std::string_view trim_white_space(std::string_view text);

}  // namespace mendrith::text
