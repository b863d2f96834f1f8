/*
 * Writes JSON strings and floats by hand. append_json_quoted does the escaping, json_quote gives
 * it a fresh buffer, and json_quoted_size repeats its rules to predict the length, so a change to
 * the escapes must be made in both. format_f32 takes the shortest digits from to_chars and places
 * the point and the exponent itself.
 */
#include "core/json_text.h"

#include "core/utf8.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace selvane {

void append_json_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // Bytes written as they are go out in runs, not one at a time: a
    // settings reply can hold megabytes of text.
    size_t run = i;
    while (run < s.size()) {
      const auto b = static_cast<unsigned char>(s[run]);
      if (b >= 0x20 && b < 0x80 && b != '"' && b != '\\') {
        ++run;
      } else if (b >= 0x80) {
        const size_t n = utf8_sequence_length(s, run);
        if (n == 0) break;
        run += n;
      } else {
        break;
      }
    }
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      // The byte that stopped this run gives an empty run on the next pass, and so reaches the
      // escaping code below.
      continue;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const size_t n = utf8_sequence_length(s, i);
      if (n == 0) {
        out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no valid sequence
        // Only one byte is skipped, so valid text right after a bad byte is kept; two bad bytes in
        // a row give two U+FFFD.
        ++i;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

std::size_t json_quoted_size(std::string_view s) {
  std::size_t size = 2;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence_length(s, i);
      // U+FFFD takes three bytes in UTF-8 and stands for one bad input byte.
      size += n == 0 ? 3 : n;
      i += n == 0 ? 1 : n;
      continue;
    }
    if (c == '"' || c == '\\' || c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D) size += 2;
    else if (c < 0x20) size += 6;
    else size += 1;
    ++i;
  }
  return size;
}

std::string json_quote(std::string_view utf8) {
  std::string out;
  // Exact when nothing needs escaping; otherwise the buffer grows.
  out.reserve(utf8.size() + 2);
  append_json_quoted(out, utf8);
  return out;
}

std::string format_f32(float value) {
  if (!std::isfinite(value)) return "null";
  std::string out;
  // signbit also catches negative zero, which a test for value < 0 would miss; it ends as "-0.0".
  if (std::signbit(value)) {
    out += '-';
    value = -value;
  }
  if (value == 0.0f) return out + "0.0";

  // Shortest round-trip digits in scientific form: "d[.ddd]e(+|-)XX".
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  const size_t e_pos = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, e_pos))
    if (ch != '.') digits += ch;
  std::string_view exponent = sci.substr(e_pos + 1);
  // from_chars accepts a minus sign but not a plus.
  if (!exponent.empty() && exponent.front() == '+') exponent.remove_prefix(1);
  int exp10 = 0;
  std::from_chars(exponent.data(), exponent.data() + exponent.size(), exp10);
  // value = 0.d1d2d3... * 10^point
  const int point = exp10 + 1;
  const int n = static_cast<int>(digits.size());

  // 0.0015 has digits "15" and point -2, so two zeros go between "0." and the digits. 12.5 has
  // "125" and point 2, which splits the digits. 1200 has "12" and point 4, so two zeros and ".0"
  // follow.
  if (exp10 >= -6 && exp10 < 13) {
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<size_t>(-point), '0');
      out += digits;
    } else if (point >= n) {
      out += digits;
      out.append(static_cast<size_t>(point - n), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<size_t>(point));
      out += '.';
      out += digits.substr(static_cast<size_t>(point));
    }
    return out;
  }
  out += digits[0];
  if (n > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'e';
  out += exp10 < 0 ? '-' : '+';
  // The sign is already out, so only the magnitude is written; going through an int drops the
  // leading zero that to_chars puts in e-07.
  out += std::to_string(exp10 < 0 ? -exp10 : exp10);
  return out;
}

}  // namespace selvane
