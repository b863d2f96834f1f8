#pragma once
// Stepping through UTF-8 text by characters at byte offsets. Pure; any thread.
//
// Text from the engines is valid UTF-8, but nothing here may fail on bytes
// that are not: each byte of a broken sequence decodes as a character of its
// own, one byte long, with a code point above U+10FFFF that no Unicode
// property or case mapping knows and that equals nothing a valid phrase holds.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/utf8.h"

namespace selvane::text {

struct Utf8Char {
  char32_t cp;      // the code point, or kInvalidByteBase + the byte
  std::size_t len;  // byte length, 1 to 4
};

inline constexpr char32_t kInvalidByteBase = 0x110000;

inline bool is_invalid_byte(char32_t cp) { return cp >= kInvalidByteBase; }

// The character that starts at pos (pos < s.size()).
Utf8Char decode_at(std::string_view s, std::size_t pos);

// The character that ends at pos (0 < pos <= s.size()).
Utf8Char decode_before(std::string_view s, std::size_t pos);

// Appends a valid code point as UTF-8; an invalid one appends U+FFFD.
using ::selvane::append_utf8;

}  // namespace selvane::text
