/*
 * Splits a closing spoken order off a dictation by looking for fixed trigger phrases from the
 * right. detect_format_command strips trailing closing marks, tries the last occurrence of each
 * trigger, and passes the text in front of it through acceptable_before and then clean_body. Of
 * the hits that survive, the one starting furthest right wins.
 */
#include "text/format_command.h"

#include "text/marks.h"
#include "text/phrase.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace selvane::text {
namespace {

bool ends_in(std::string_view s, bool (*pred)(char32_t)) {
  return !s.empty() && pred(decode_before(s, s.size()).cp);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && phrase_matches_at(a, 0, b);
}

// " and" at the end, the space being U+0020 and the letters in any ASCII case.
bool ends_in_space_and(std::string_view s) {
  return s.size() >= 4 && s[s.size() - 4] == ' ' && ascii_iequals(s.substr(s.size() - 3), "and");
}

bool has_sentence_end_mark(std::string_view s) {
  return s.find_first_of(".!?") != std::string_view::npos;
}

bool is_comma(char32_t cp) { return cp == U',' || cp == U'\u060C'; }

// The text before a trigger, cleaned into the body (empty when unusable).
std::string clean_body(std::string_view before) {
  std::string_view s = trim_white_space_end(before);
  if (ascii_iequals(s, "and")) {
    s = {};
  } else if (ends_in_space_and(s)) {
    // The "and" has to go before the commas do: "Hi there, and" becomes "Hi there," and then "Hi
    // there".
    s.remove_suffix(4);
  }
  while (ends_in(s, is_comma)) s.remove_suffix(decode_before(s, s.size()).len);
  return std::string(trim_white_space(s));
}

// The text before a trigger may end in a closing mark or in "and".
bool acceptable_before(std::string_view before) {
  return before.empty() || ends_in(before, [](char32_t cp) { return is_closing_mark(cp); }) ||
         ascii_iequals(before, "and") || ends_in_space_and(before);
}

}  // namespace

std::optional<FormatCommand> detect_format_command(std::string_view text) {
  std::string_view core = trim_white_space_end(text);
  while (ends_in(core, [](char32_t cp) { return is_closing_mark(cp); })) {
    core.remove_suffix(decode_before(core, core.size()).len);
  }

  std::optional<FormatCommand> candidate;
  std::size_t candidate_start = 0;
  for (const std::string_view trigger : FORMAT_TRIGGERS) {
    if (trigger.size() > core.size()) continue;
    // A hit may start inside a word; "remake it shorter" is then turned down by acceptable_before,
    // because "re" is neither a closing mark nor "and".
    const auto at = rfind_phrase_ci(core, trigger);
    if (!at) continue;
    // In "Send it Friday, make it formal" the trigger is found at 16, so the instruction is
    // "formal" and the body "Send it Friday".
    const std::string_view instruction = trim_white_space(core.substr(*at + trigger.size()));
    if (instruction.empty() || instruction.size() > kMaxInstructionBytes ||
        has_sentence_end_mark(instruction)) {
      continue;
    }
    const std::string_view before = trim_white_space_end(core.substr(0, *at));
    if (!acceptable_before(before)) continue;
    std::string body = clean_body(before);
    // acceptable_before lets an empty front through, so a dictation that is nothing but an order
    // is dropped here.
    if (body.empty()) continue;
    if (!candidate || *at > candidate_start) {
      candidate = FormatCommand{std::move(body), std::string(instruction)};
      candidate_start = *at;
    }
  }
  return candidate;
}

}  // namespace selvane::text
