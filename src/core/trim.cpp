/*
 * Narrows a string_view one decoded code point at a time, so nothing is copied and the result
 * points into the caller's bytes.
 */
#include "core/trim.h"

#include "core/utf8.h"

namespace selvane {

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string_view trim_white_space_start(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    char32_t cp = 0;
    const size_t n = utf8_sequence_length(s, begin, &cp);
    if (n == 0 || !is_white_space(cp)) break;
    begin += n;
  }
  return s.substr(begin);
}

std::string_view trim_white_space_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    // Step back to the start of the last code point.
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    char32_t cp = 0;
    const size_t n = utf8_sequence_length(s, start, &cp);
    // The length must reach end exactly, so stray continuation bytes stop the trim: for 20 80 the
    // step back lands on the space, n is 1 but two bytes were covered, and both stay.
    if (n == 0 || start + n != end || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim_white_space(std::string_view s) { return trim_white_space_end(trim_white_space_start(s)); }

}  // namespace selvane
