#include "engine/annotations.h"

#include <cstdint>

namespace selvane::engine {
namespace {

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Length and value of the UTF-8 sequence at s[i]; a malformed byte counts as
// one non-space character of its own.
std::uint32_t decode_at(std::string_view s, size_t i, size_t& n) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  n = 1;
  if (b0 < 0x80) return b0;
  const size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) return 0xFFFD;
  std::uint32_t cp = b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (b & 0x3F);
  }
  n = len;
  return cp;
}

}  // namespace

std::string strip_annotations(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  unsigned depth = 0;
  bool pending_space = false;
  for (size_t i = 0; i < text.size();) {
    size_t n;
    const std::uint32_t cp = decode_at(text, i, n);
    const std::string_view ch = text.substr(i, n);
    i += n;
    if (cp == '(' || cp == '[') {
      ++depth;
      continue;
    }
    if ((cp == ')' || cp == ']') && depth > 0) {
      --depth;
      continue;
    }
    if (depth > 0) continue;
    if (is_white_space(cp)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.append(ch);
  }
  return out;
}

}  // namespace selvane::engine
