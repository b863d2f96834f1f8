#pragma once
// Trimming of white space as the program means it: the Unicode White_Space
// characters (ASCII space, tab, line breaks, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) at both ends of
// UTF-8 text. Pure; any thread.
#include <string_view>

namespace selvane {

// The Unicode White_Space property, the characters listed above.
bool is_white_space(char32_t cp);

// White space at both ends, at the start only, at the end only. Bytes that
// are not UTF-8 are never white space.
std::string_view trim_white_space(std::string_view utf8);
std::string_view trim_white_space_start(std::string_view utf8);
std::string_view trim_white_space_end(std::string_view utf8);

}  // namespace selvane
