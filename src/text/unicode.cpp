/*
 * Classifies characters and maps their case, answering ASCII directly and handing the rest to ICU
 * under the root locale. lower_char and upper_char map one character without context through
 * map_one, while lower_string maps a whole string so that neighbouring letters can count. ICU
 * works in UTF-16, so code points are converted on the way in and back on the way out.
 */
#include "text/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <vector>

#include "text/utf8.h"

namespace selvane::text {
namespace {

// The root locale: case mappings without language-specific rules.
constexpr const char* kRootLocale = "";

enum class CaseKind { Lower, Upper };

CaseMapping map_one(char32_t cp, CaseKind kind) {
  CaseMapping out;
  // A byte that could not be decoded is no character, so it comes back unchanged and callers can
  // still recognise it.
  if (is_invalid_byte(cp)) {
    out.cps[0] = cp;
    out.size = 1;
    return out;
  }
  // Two units are enough for any code point, the larger ones needing a surrogate pair.
  UChar src[2];
  int32_t src_len = 0;
  UBool error = false;
  U16_APPEND(src, src_len, 2, static_cast<UChar32>(cp), error);
  UChar dest[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = kind == CaseKind::Lower
                        ? u_strToLower(dest, 8, src, src_len, kRootLocale, &status)
                        : u_strToUpper(dest, 8, src, src_len, kRootLocale, &status);
  // A failed mapping falls back to the character itself, so callers still get one to work with.
  if (U_FAILURE(status) || error) {
    out.cps[0] = cp;
    out.size = 1;
    return out;
  }
  // Reads whole code points, not units, and stops at three, the longest full case mapping in
  // Unicode.
  for (int32_t i = 0; i < n && out.size < 3;) {
    UChar32 c;
    U16_NEXT(dest, i, n, c);
    out.cps[out.size++] = static_cast<char32_t>(c);
  }
  return out;
}

}  // namespace

bool is_alphanumeric(char32_t cp) {
  if (cp < 0x80) {
    // Setting bit 0x20 folds capitals onto small letters without letting neighbours in: "@"
    // becomes 0x60, just below "a", and "[" becomes 0x7B, just above "z".
    return (cp >= '0' && cp <= '9') || ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z');
  }
  if (is_invalid_byte(cp)) return false;
  const auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(c);
  // Number characters beyond plain digits count too, such as "½" and "²", so no word boundary lies
  // between them and a letter.
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

CaseMapping lower_char(char32_t cp) {
  if (cp < 0x80) {
    CaseMapping out;
    out.cps[0] = (cp >= 'A' && cp <= 'Z') ? cp + 0x20 : cp;
    out.size = 1;
    return out;
  }
  return map_one(cp, CaseKind::Lower);
}

CaseMapping upper_char(char32_t cp) {
  if (cp < 0x80) {
    CaseMapping out;
    out.cps[0] = (cp >= 'a' && cp <= 'z') ? cp - 0x20 : cp;
    out.size = 1;
    return out;
  }
  return map_one(cp, CaseKind::Upper);
}

std::string lower_string(std::string_view s) {
  bool ascii = true;
  for (const char ch : s) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  std::string out;
  out.reserve(s.size());
  if (ascii) {
    for (const char ch : s) out.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 0x20) : ch);
    return out;
  }
  // The final-sigma rule needs the context, so the whole string goes to ICU.
  std::vector<UChar> src;
  src.reserve(s.size() + 1);
  for (std::size_t pos = 0; pos < s.size();) {
    const Utf8Char c = decode_at(s, pos);
    // Undecodable bytes go in as U+FFFD, so on this path the result need not keep the input's
    // bytes.
    const char32_t cp = is_invalid_byte(c.cp) ? 0xFFFD : c.cp;
    if (cp > 0xFFFF) {
      src.push_back(U16_LEAD(cp));
      src.push_back(U16_TRAIL(cp));
    } else {
      src.push_back(static_cast<UChar>(cp));
    }
    pos += c.len;
  }
  // Lower-casing can lengthen the text: U+0130 becomes two units, so twenty of them need 40 where
  // this buffer has 36.
  std::vector<UChar> dest(src.size() + 16);
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = u_strToLower(dest.data(), static_cast<int32_t>(dest.size()), src.data(),
                           static_cast<int32_t>(src.size()), kRootLocale, &status);
  // On overflow ICU still returns the full length needed, so a second call with exactly that size
  // is enough. The missing terminator only raises a warning, which U_FAILURE ignores.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    dest.resize(static_cast<std::size_t>(n));
    status = U_ZERO_ERROR;
    n = u_strToLower(dest.data(), static_cast<int32_t>(dest.size()), src.data(),
                     static_cast<int32_t>(src.size()), kRootLocale, &status);
  }
  if (U_FAILURE(status)) {
    // Only on allocation failure inside ICU; fall back to per-character.
    for (std::size_t pos = 0; pos < s.size();) {
      const Utf8Char c = decode_at(s, pos);
      const CaseMapping m = lower_char(c.cp);
      for (std::uint8_t k = 0; k < m.size; ++k) append_utf8(out, m.cps[k]);
      pos += c.len;
    }
    return out;
  }
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U16_NEXT(dest.data(), i, n, c);
    append_utf8(out, static_cast<char32_t>(c));
  }
  return out;
}

std::string_view trim_non_alphanumeric(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const Utf8Char c = decode_at(s, begin);
    if (is_alphanumeric(c.cp)) break;
    begin += c.len;
  }
  std::size_t end = s.size();
  // Stopping at begin keeps the range valid when nothing is alphanumeric; the result is then
  // empty. Only the ends are trimmed, so "(don't!)" gives "don't". The view points into the
  // caller's text.
  while (end > begin) {
    const Utf8Char c = decode_before(s, end);
    if (is_alphanumeric(c.cp)) break;
    end -= c.len;
  }
  return s.substr(begin, end - begin);
}

}  // namespace selvane::text
