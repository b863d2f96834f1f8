// The strict reader of settings.json. A small JSON
// tokeniser of our own: RFC 8259 grammar exactly (no byte-order mark, no
// comments, no trailing commas), a second occurrence of a known key fails,
// numbers are read by the rule of the key's type.
#include <algorithm>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>

#include "core/json_text.h"
#include "core/settings.h"
#include "core/utf8.h"

namespace selvane {
namespace {

constexpr int kMaxDepth = 128;  // nesting limit for skipped values

// The position of a key is its slot in the array form and its case number in read_field. A new or
// moved key must change both places alike, and the count in read_array's message with them.
constexpr std::string_view kKeys[] = {
    "hotkey",      "mute_hotkey",  "autostart",  "dictation_mode",         "input_device",
    "language",    "engine",       "cleanup",    "bar_x",                  "bar_y",
    "dictionary",  "groq_api_key", "snippets",   "auto_stop_silence_secs", "whisper_fast",
    "ai_format",   "ai_provider",  "ollama_model", "app_styles",
};
constexpr size_t kKeyCount = std::size(kKeys);

// Whether a JSON number token (valid by the grammar) is 1 or more in size,
// read from its digits alone: the C library's number parsers follow the
// process locale, which GTK sets, and would stop at the point under a
// decimal comma.
bool magnitude_at_least_one(std::string_view token) {
  if (!token.empty() && token.front() == '-') token.remove_prefix(1);
  const size_t e = token.find_first_of("eE");
  const std::string_view mantissa = token.substr(0, e);
  const size_t point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
  // The power of ten of the first digit that is not zero.
  long long lead;
  // `lead` is the exponent the number would have in scientific notation: "120.5" has three whole
  // digits from the first nonzero one, so 2; "0.004" has two zeros after the point, so -3.
  if (const size_t i = whole.find_first_not_of('0'); i != std::string_view::npos) {
    lead = static_cast<long long>(whole.size() - i) - 1;
  } else if (const size_t j = fraction.find_first_not_of('0'); j != std::string_view::npos) {
    lead = -static_cast<long long>(j) - 1;
  } else {
    return false;  // zero
  }
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = token.substr(e + 1);
    const bool minus = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    // Far beyond any float, yet far from overflowing the sum below.
    constexpr long long kCap = 1'000'000'000;
    // The cap is applied at each digit, so an exponent of any length stays within long long.
    for (char c : digits) exponent = std::min(exponent * 10 + (c - '0'), kCap);
    if (minus) exponent = -exponent;
  }
  // "0.004e5" gives -3 + 5 = 2, so true (it is 400); "12e-60" gives 1 - 60 = -59, so false.
  // Comparing with 1 is enough for read_f32, which asks only about numbers too large or too small
  // for a float, and those lie far on either side of 1.
  return lead + exponent >= 0;
}

// A recursive descent reader with one cursor, pos_. The value readers skip leading white space,
// leave pos_ just behind what they took, and return false with error_ set when they fail;
// read_null is the exception, its false only means "not null". An object serves for one read(),
// since neither pos_ nor error_ is reset.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  Result<Settings> read() {
    // Starting from the defaults is what gives keys absent from the text their values. The record
    // is local, so a failure halfway drops everything read so far.
    Settings settings = Settings::defaults();
    skip_ws();
    if (at_end()) return error("EOF while parsing a value");
    bool ok;
    if (peek() == '{') ok = read_object(settings);
    else if (peek() == '[') ok = read_array(settings);
    else return error("expected an object or an array");
    if (!ok) return fail(std::move(error_));
    skip_ws();
    // Only white space may follow the top-level value; "{} x" is refused even though the object
    // itself was fine.
    if (!at_end()) return error("trailing characters");
    return settings;
  }

 private:
  // ---- plumbing ----
  bool at_end() const { return pos_ >= s_.size(); }
  // Has no bounds check: call it only after at_end() has answered false.
  char peek() const { return s_[pos_]; }
  void skip_ws() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }
  // The first failure keeps its message and position; later calls change nothing. Line and column
  // start at 1 and count bytes, so a two-byte UTF-8 character moves the column by two. The
  // constant false lets a reader fail in one return statement.
  bool set_error(std::string message) {
    if (error_.empty()) {
      size_t line = 1, column = 1;
      for (size_t i = 0; i < pos_ && i < s_.size(); ++i) {
        if (s_[i] == '\n') ++line, column = 1;
        else ++column;
      }
      error_ = message + " at line " + std::to_string(line) + " column " + std::to_string(column);
    }
    return false;
  }
  // For read() itself, whose return type is a Result and not a bool.
  std::unexpected<std::string> error(std::string message) {
    set_error(std::move(message));
    return fail(std::move(error_));
  }
  bool expect(char c) {
    skip_ws();
    if (at_end()) return set_error("EOF while parsing");
    if (peek() != c) return set_error(std::string("expected `") + c + "`");
    ++pos_;
    return true;
  }
  bool literal(std::string_view word) {
    // Compares just the word's own length, so "nullx" passes here and the x is refused by the
    // caller's check for a separator or the end.
    if (s_.substr(pos_, word.size()) != word) return set_error("expected ident");
    pos_ += word.size();
    return true;
  }

  // ---- tokens ----
  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool read_hex4(uint32_t& out) {
    if (pos_ + 4 > s_.size()) return set_error("EOF while parsing a string");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int v = hex_value(s_[pos_ + i]);
      if (v < 0) return set_error("invalid escape");
      out = out * 16 + static_cast<uint32_t>(v);
    }
    pos_ += 4;
    return true;
  }
  // A JSON string at pos_ (after white space), escapes decoded. The text was
  // checked to be UTF-8 before reading, so raw bytes are copied as they are.
  bool read_string_token(std::string& out) {
    skip_ws();
    if (at_end()) return set_error("EOF while parsing a value");
    if (peek() != '"') return set_error("invalid type: expected a string");
    ++pos_;
    // Callers reuse one string for many tokens, so the previous content has to go.
    out.clear();
    while (true) {
      if (at_end()) return set_error("EOF while parsing a string");
      const char c = s_[pos_++];
      if (c == '"') return true;
      // Without the cast, a platform with signed char would see UTF-8 bytes from 0x80 up as
      // negative and refuse them as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return set_error("control character found while parsing a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_end()) return set_error("EOF while parsing a string");
      const char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = 0;
          if (!read_hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return set_error("lone trailing surrogate in hex escape");
          // A code point above 0xFFFF is written as two escapes, high half first, and the second
          // must follow directly. A half on its own is refused, so append_utf8 is never handed a
          // surrogate.
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (s_.substr(pos_, 2) != "\\u") return set_error("lone leading surrogate in hex escape");
            pos_ += 2;
            uint32_t low = 0;
            if (!read_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return set_error("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return set_error("invalid escape");
      }
    }
  }
  // A JSON number at pos_ (after white space) by the RFC 8259 grammar:
  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?  The token is returned
  // whole; `whole` is false when it has a fraction or an exponent.
  bool read_number_token(std::string_view& token, bool& whole) {
    skip_ws();
    const size_t start = pos_;
    whole = true;
    auto digit = [&] { return !at_end() && peek() >= '0' && peek() <= '9'; };
    if (!at_end() && peek() == '-') ++pos_;
    if (!digit()) return set_error("invalid number");
    // A leading zero must stand alone: "0", "-0" and "0.5" pass, "01" fails.
    if (peek() == '0') {
      ++pos_;
      if (digit()) return set_error("invalid number");
    } else {
      while (digit()) ++pos_;
    }
    if (!at_end() && peek() == '.') {
      whole = false;
      ++pos_;
      // The grammar wants a digit on both sides of the point, so "1." fails here and ".5" fails at
      // the first digit test.
      if (!digit()) return set_error("invalid number");
      while (digit()) ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      whole = false;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!digit()) return set_error("invalid number");
      while (digit()) ++pos_;
    }
    // A view into s_, not a copy; std::from_chars then parses the same bytes.
    token = s_.substr(start, pos_ - start);
    return true;
  }
  bool is_number_start() {
    skip_ws();
    return !at_end() && (peek() == '-' || (peek() >= '0' && peek() <= '9'));
  }

  // Any well-formed JSON value, thrown away.
  bool skip_value(int depth) {
    // Each nested value adds one level and read_object starts at 1, so 128 nested empty arrays
    // pass while a number inside the innermost, at 129, fails. The limit keeps deeply nested text
    // from exhausting the stack.
    if (depth > kMaxDepth) return set_error("recursion limit exceeded");
    skip_ws();
    if (at_end()) return set_error("EOF while parsing a value");
    std::string scratch;
    switch (peek()) {
      case '"': return read_string_token(scratch);
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      case '[': {
        ++pos_;
        skip_ws();
        if (!at_end() && peek() == ']') return ++pos_, true;
        while (true) {
          // After a comma a value must follow, so in "[1,]" the bracket lands in the number reader
          // and fails; this is how trailing commas are refused.
          if (!skip_value(depth + 1)) return false;
          skip_ws();
          if (at_end()) return set_error("EOF while parsing a list");
          if (peek() == ',') { ++pos_; continue; }
          if (peek() == ']') return ++pos_, true;
          return set_error("expected `,` or `]`");
        }
      }
      case '{': {
        ++pos_;
        skip_ws();
        if (!at_end() && peek() == '}') return ++pos_, true;
        while (true) {
          // Keys inside a skipped object are checked for form only; repeats among them pass.
          if (!read_string_token(scratch) || !expect(':') || !skip_value(depth + 1)) return false;
          skip_ws();
          if (at_end()) return set_error("EOF while parsing an object");
          if (peek() == ',') { ++pos_; continue; }
          if (peek() == '}') return ++pos_, true;
          return set_error("expected `,` or `}`");
        }
      }
      // Also takes characters that start no JSON value at all, which then fail as "invalid
      // number".
      default: {
        std::string_view token;
        bool whole;
        return read_number_token(token, whole);
      }
    }
  }

  // ---- typed values ----
  bool read_string(std::string& out) { return read_string_token(out); }
  bool read_bool(bool& out) {
    skip_ws();
    if (s_.substr(pos_, 4) == "true") return pos_ += 4, out = true, true;
    if (s_.substr(pos_, 5) == "false") return pos_ += 5, out = false, true;
    return set_error("invalid type: expected a boolean");
  }
  // Returns false without setting an error and moves pos_ past white space at most, so the caller
  // can go on to try the real type.
  bool read_null() {
    skip_ws();
    if (s_.substr(pos_, 4) == "null") return pos_ += 4, true;
    return false;
  }
  bool read_opt_string(std::optional<std::string>& out) {
    if (read_null()) return out.reset(), true;
    std::string v;
    if (!read_string(v)) return false;
    out = std::move(v);
    return true;
  }
  bool read_opt_i32(std::optional<std::int32_t>& out) {
    if (read_null()) return out.reset(), true;
    if (!is_number_start()) return set_error("invalid type: expected i32");
    std::string_view token;
    bool whole;
    if (!read_number_token(token, whole)) return false;
    // Goes by spelling, not value: "5.0" and "1e2" are refused although both are whole numbers.
    if (!whole) return set_error("invalid type: floating point, expected i32");
    std::int32_t v;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
    // The token is already valid by the grammar, so what fails here is size: 2147483647 passes,
    // 2147483648 does not.
    if (ec != std::errc() || end != token.data() + token.size())
      return set_error("invalid value: integer out of range for i32");
    out = v;
    return true;
  }
  // Any JSON number, rounded to the nearest 32-bit float. A number beyond the
  // float range reads as the largest finite float of its sign, so the record
  // never holds infinity and one odd value does not cost the whole file; one
  // too small for the smallest subnormal reads as a zero of its sign.
  bool read_f32(float& out) {
    if (!is_number_start()) return set_error("invalid type: expected f32");
    std::string_view token;
    bool whole;
    if (!read_number_token(token, whole)) return false;
    const bool negative = token.front() == '-';
    float v = 0.0f;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
    // from_chars reports too large and too small with the same code and leaves v as it was, so the
    // digits decide. "1e39" has lead 0 and exponent 39 and becomes FLT_MAX; "-1e-50" becomes -0.0.
    if (ec == std::errc::result_out_of_range) {
      if (magnitude_at_least_one(token)) v = negative ? -FLT_MAX : FLT_MAX;
      else v = negative ? -0.0f : 0.0f;
    } else if (ec != std::errc() || end != token.data() + token.size()) {
      return set_error("invalid number");
    }
    // Covers an infinity handed back without an error code, which keeps the record finite in that
    // case too.
    if (!std::isfinite(v)) v = negative ? -FLT_MAX : FLT_MAX;
    out = v;
    return true;
  }
  bool read_pairs(PairList& out) {
    skip_ws();
    if (at_end() || peek() != '[') return set_error("invalid type: expected a list of pairs");
    ++pos_;
    // A list in the file replaces the default one instead of adding to it, so "[]" leaves no pairs
    // at all.
    out.clear();
    skip_ws();
    if (!at_end() && peek() == ']') return ++pos_, true;
    while (true) {
      skip_ws();
      if (at_end() || peek() != '[') return set_error("invalid type: expected a pair");
      ++pos_;
      std::pair<std::string, std::string> pair;
      if (!read_string(pair.first)) return false;
      if (!expect(',')) return set_error("invalid length 1, expected a pair of two strings");
      if (!read_string(pair.second)) return false;
      skip_ws();
      // Looked at before expect, so that a third element gets the message about length and not one
      // about a bracket.
      if (!at_end() && peek() == ',') return set_error("invalid length, expected a pair of two strings");
      if (!expect(']')) return false;
      // Pairs keep the order of the file, and a repeated first string is kept as a further pair.
      out.push_back(std::move(pair));
      skip_ws();
      if (at_end()) return set_error("EOF while parsing a list");
      if (peek() == ',') { ++pos_; continue; }
      if (peek() == ']') return ++pos_, true;
      return set_error("expected `,` or `]`");
    }
  }

  // Shared by both top-level forms; `index` is a position in kKeys. A null is accepted only by the
  // three optional fields (4, 8 and 9) and fails for the others.
  bool read_field(size_t index, Settings& s) {
    switch (index) {
      case 0: return read_string(s.hotkey);
      case 1: return read_string(s.mute_hotkey);
      case 2: return read_bool(s.autostart);
      case 3: return read_string(s.dictation_mode);
      case 4: return read_opt_string(s.input_device);
      case 5: return read_string(s.language);
      case 6: return read_string(s.engine);
      case 7: return read_bool(s.cleanup);
      case 8: return read_opt_i32(s.bar_x);
      case 9: return read_opt_i32(s.bar_y);
      case 10: return read_pairs(s.dictionary);
      case 11: return read_string(s.groq_api_key);
      case 12: return read_pairs(s.snippets);
      case 13: return read_f32(s.auto_stop_silence_secs);
      case 14: return read_bool(s.whisper_fast);
      case 15: return read_bool(s.ai_format);
      case 16: return read_string(s.ai_provider);
      case 17: return read_string(s.ollama_model);
      case 18: return read_pairs(s.app_styles);
    }
    // Not reached while kKeys and the cases agree, as both callers keep index below kKeyCount.
    return set_error("internal: unknown field");
  }

  // ---- the two top-level forms ----
  bool read_object(Settings& s) {
    ++pos_;  // '{'
    bool seen[kKeyCount] = {};
    skip_ws();
    if (!at_end() && peek() == '}') return ++pos_, true;
    std::string key;
    while (true) {
      skip_ws();
      if (at_end()) return set_error("EOF while parsing an object");
      if (peek() != '"') return set_error("key must be a string");
      if (!read_string_token(key) || !expect(':')) return false;
      size_t index = kKeyCount;
      for (size_t i = 0; i < kKeyCount; ++i)
        if (kKeys[i] == key) index = i;
      // An unknown key is passed over, but its value must still be well-formed JSON or the whole
      // text fails. Unknown keys are not tracked, so they may repeat.
      if (index == kKeyCount) {
        if (!skip_value(1)) return false;
      } else {
        if (seen[index]) return set_error("duplicate field `" + key + "`");
        seen[index] = true;
        if (!read_field(index, s)) return false;
      }
      skip_ws();
      if (at_end()) return set_error("EOF while parsing an object");
      if (peek() == ',') { ++pos_; continue; }
      if (peek() == '}') return ++pos_, true;
      return set_error("expected `,` or `}`");
    }
  }
  // Elements are matched to fields by position alone. A shorter array is accepted and leaves the
  // remaining fields at their defaults: ["F9"] sets hotkey and nothing else.
  bool read_array(Settings& s) {
    ++pos_;  // '['
    skip_ws();
    if (!at_end() && peek() == ']') return ++pos_, true;
    size_t index = 0;
    while (true) {
      // Reached with index 19 only after a comma behind the nineteenth element, so a trailing
      // comma there gets this message too.
      if (index >= kKeyCount) return set_error("trailing elements: expected 19 elements at most");
      if (!read_field(index++, s)) return false;
      skip_ws();
      if (at_end()) return set_error("EOF while parsing a list");
      if (peek() == ',') { ++pos_; continue; }
      if (peek() == ']') return ++pos_, true;
      return set_error("expected `,` or `]`");
    }
  }

  // Refers to the caller's text, which must outlive the reader.
  std::string_view s_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

// The encoding check has to come first, because read_string_token copies raw bytes into the record
// unchecked. The returned record owns its strings, so `text` may go away afterwards. Empty text
// passes the grammar nowhere: it is an error, not a set of defaults, whereas "{}" and "[]" both
// give the defaults.
Result<Settings> deserialize_settings(std::string_view text) {
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return Reader(text).read();
}

}  // namespace selvane
