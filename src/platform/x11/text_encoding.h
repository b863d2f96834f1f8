#pragma once
// Text conversions for what other X clients hand us. Pure.
#include <cstddef>
#include <string>
#include <string_view>

namespace selvane::platform::x11 {

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);
// ISO 8859-1 (the X STRING type) to UTF-8.
std::string latin1_to_utf8(std::string_view text);
// UTF-8 to ISO 8859-1; characters beyond it become '?'.
std::string utf8_to_latin1(std::string_view text);
// The longest prefix of valid UTF-8 text that fits in max_units UTF-16 units.
std::string truncate_utf16(std::string_view text, std::size_t max_units);

}  // namespace selvane::platform::x11
