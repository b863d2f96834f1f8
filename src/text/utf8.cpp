#include "text/utf8.h"

#include "core/utf8.h"

namespace selvane::text {

Utf8Char decode_at(std::string_view s, std::size_t pos) {
  char32_t cp = 0;
  const std::size_t len = utf8_sequence_length(s, pos, &cp);
  if (len == 0) return {kInvalidByteBase + static_cast<unsigned char>(s[pos]), 1};
  return {cp, len};
}

Utf8Char decode_before(std::string_view s, std::size_t pos) {
  // Try the longest start first so that a valid character wins over its tail.
  for (std::size_t back = 4; back >= 2; --back) {
    if (back > pos) continue;
    const auto lead = static_cast<unsigned char>(s[pos - back]);
    if ((lead & 0xC0) == 0x80) continue;
    const Utf8Char c = decode_at(s, pos - back);
    if (c.len == back) return c;
  }
  const auto last = static_cast<unsigned char>(s[pos - 1]);
  return last < 0x80 ? Utf8Char{last, 1} : Utf8Char{kInvalidByteBase + last, 1};
}


}  // namespace selvane::text
