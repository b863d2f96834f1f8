/*
 * Finds and replaces phrases in UTF-8 text in two separate ways. replace_phrase lower-cases by
 * Unicode rules, compares code points through match_length and asks for word boundaries;
 * rfind_phrase_ci compares bytes through phrase_matches_at, folds only A to Z and ignores
 * boundaries. Both work in byte offsets of the text they are given.
 */
#include "text/phrase.h"

#include <cstring>
#include <vector>

#include "text/unicode.h"
#include "text/utf8.h"

namespace selvane::text {
namespace {

std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const Utf8Char c = decode_at(s, pos);
    out.push_back(c.cp);
    pos += c.len;
  }
  return out;
}

// The byte length of the match of the lowered phrase at pos, or 0.
std::size_t match_length(std::string_view text, std::size_t pos,
                         const std::vector<char32_t>& lowered) {
  // The phrase is counted in code points but the text in bytes, since the two can differ: the
  // Kelvin sign takes three bytes and still matches a one-byte "k".
  std::size_t used = 0;
  std::size_t at = pos;
  while (used < lowered.size()) {
    if (at >= text.size()) return 0;
    const Utf8Char c = decode_at(text, at);
    const CaseMapping m = lower_char(c.cp);
    for (std::uint8_t k = 0; k < m.size; ++k) {
      // A mapping character left over once the phrase is used up fails too.
      if (used >= lowered.size() || m.cps[k] != lowered[used]) return 0;
      ++used;
    }
    at += c.len;
  }
  return at - pos;
}

// Bytes from 0x80 up pass through unchanged, so multi-byte characters match only when their bytes
// are identical.
inline unsigned char fold_ascii(unsigned char b) {
  return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b | 0x20) : b;
}

// Sixteen bytes at a time; written so that the compiler can vectorise it.
inline bool block_equal_folded(const unsigned char* a, const unsigned char* b) {
  unsigned diff = 0;
  for (int i = 0; i < 16; ++i) diff |= static_cast<unsigned>(fold_ascii(a[i]) ^ fold_ascii(b[i]));
  return diff == 0;
}

}  // namespace

bool is_word_boundary(std::string_view text, std::size_t pos) {
  if (pos == 0 || pos >= text.size()) return true;
  const Utf8Char before = decode_before(text, pos);
  const Utf8Char after = decode_at(text, pos);
  return !(is_alphanumeric(before.cp) && is_alphanumeric(after.cp));
}

std::string replace_phrase(std::string_view text, std::string_view phrase,
                           std::string_view replacement) {
  const std::vector<char32_t> lowered = code_points(lower_string(phrase));
  if (lowered.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t len = match_length(text, pos, lowered);
    // Boundaries are judged on the original text, never on what was already written to out, so a
    // replacement cannot affect the next match.
    if (len > 0 && is_word_boundary(text, pos) && is_word_boundary(text, pos + len)) {
      out.append(replacement);
      pos += len;
      continue;
    }
    // Stepping by a whole character keeps pos on a character boundary, which decode_at and the
    // boundary test rely on.
    const std::size_t n = decode_at(text, pos).len;
    out.append(text.substr(pos, n));
    pos += n;
  }
  return out;
}

bool phrase_matches_at(std::string_view text, std::size_t pos, std::string_view phrase) {
  const auto* t = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const auto* p = reinterpret_cast<const unsigned char*>(phrase.data());
  const std::size_t n = phrase.size();
  if (n >= 16) {
    std::size_t i = 0;
    // For a 20-byte phrase this compares bytes 0 to 15, and the block after the loop compares 4 to
    // 19; no read goes past the phrase's end.
    for (; i + 16 <= n; i += 16) {
      if (!block_equal_folded(t + i, p + i)) return false;
    }
    // One last block ending at the phrase's end, overlapping the one before.
    return i == n || block_equal_folded(t + n - 16, p + n - 16);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (fold_ascii(t[i]) != fold_ascii(p[i])) return false;
  }
  return true;
}

std::optional<std::size_t> rfind_phrase_ci(std::string_view text, std::string_view phrase) {
  if (phrase.size() > text.size()) return std::nullopt;
  // Starts one above the last possible offset because pos is lowered before use: with 10 bytes of
  // text and a 4-byte phrase it tries 6 down to 0. The size check above keeps the unsigned
  // subtraction from wrapping.
  for (std::size_t pos = text.size() - phrase.size() + 1; pos-- > 0;) {
    if (phrase_matches_at(text, pos, phrase)) return pos;
  }
  return std::nullopt;
}

std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  const Utf8Char first = decode_at(text, 0);
  std::string out;
  out.reserve(text.size() + 4);
  if (is_invalid_byte(first.cp)) {
    out.append(text.substr(0, first.len));
  } else {
    // One character may become several, as the ligature U+FB01 becomes "FI".
    const CaseMapping m = upper_char(first.cp);
    for (std::uint8_t k = 0; k < m.size; ++k) append_utf8(out, m.cps[k]);
  }
  out.append(text.substr(first.len));
  return out;
}

}  // namespace selvane::text
