#pragma once
// UTF-8 decoding and encoding shared by every area. Pure; any thread.
// Valid means no overlong forms, no surrogates and nothing above U+10FFFF.
#include <cstddef>
#include <string>
#include <string_view>

namespace selvane {

// Length (1 to 4) of the valid UTF-8 sequence that starts at s[i], or 0 when
// the bytes there are not one (i < s.size()). The code point goes to *cp.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i, char32_t* cp = nullptr);

bool is_valid_utf8(std::string_view s);

// Appends a code point as UTF-8; a surrogate or a value above U+10FFFF
// appends U+FFFD instead.
void append_utf8(std::string& out, char32_t cp);

}  // namespace selvane
