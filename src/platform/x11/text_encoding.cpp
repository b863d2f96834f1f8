/*
 * The UTF-8 readers here walk the text one sequence at a time; a length of zero from
 * utf8_sequence_length marks a bad byte, which they either step over singly or stop at.
 */
#include "platform/x11/text_encoding.h"

#include <cstdint>

#include "core/utf8.h"

namespace selvane::platform::x11 {

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    std::size_t n = utf8_sequence_length(text, i, &cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The cast keeps bytes from 0x80 up positive where char is signed: 0xE9 becomes U+00E9.
  for (char c : text) append_utf8(out, static_cast<std::uint8_t>(c));
  return out;
}

std::string utf8_to_latin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    std::size_t n = utf8_sequence_length(text, i, &cp);
    out += (n != 0 && cp < 0x100) ? static_cast<char>(cp) : '?';
    i += n == 0 ? 1 : n;
  }
  return out;
}

std::string truncate_utf16(std::string_view text, std::size_t max_units) {
  std::size_t units = 0, i = 0;
  while (i < text.size()) {
    char32_t cp;
    std::size_t n = utf8_sequence_length(text, i, &cp);
    if (n == 0) break;
    // From U+10000 up a character takes a surrogate pair, so with one unit left it is dropped
    // whole.
    std::size_t u = cp >= 0x10000 ? 2 : 1;
    if (units + u > max_units) break;
    units += u;
    i += n;
  }
  return std::string(text.substr(0, i));
}

}  // namespace selvane::platform::x11
