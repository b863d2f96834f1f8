/*
 * Carries out the editing commands spoken inside a dictation and expands the user's snippets.
 * apply_spoken_commands first drops everything up to the last cut phrase, then turns break phrases
 * into line feeds, tidies spacing and marks, and finally rebuilds the text line by line through
 * next_capitalized_line. Splitting must come after the break phrases, since their line feeds are
 * what it splits on.
 */
#include "text/spoken_commands.h"

#include <optional>

#include "text/marks.h"
#include "text/phrase.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace selvane::text {
namespace {

// The end of the latest cut phrase, if any was spoken.
std::optional<std::size_t> cut_point(std::string_view text) {
  std::optional<std::size_t> point;
  for (const std::string_view phrase : CUT_PHRASES) {
    if (const auto at = rfind_phrase_ci(text, phrase)) {
      const std::size_t end = *at + phrase.size();
      // The furthest end wins across both phrases: "a scratch that b delete that c" gives ends 14
      // and 28, so only " c" is kept.
      if (!point || end > *point) point = end;
    }
  }
  return point;
}

// Every run of adjacent clause marks reduced to its first mark.
std::string collapse_mark_runs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool after_mark = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decode_at(text, pos);
    const bool mark = is_clause_mark(c.cp);
    // A space between two marks ends the run, so "Wait?!" becomes "Wait?" while "? !" stays as it
    // is.
    if (!(mark && after_mark)) out.append(text.substr(pos, c.len));
    after_mark = mark;
    pos += c.len;
  }
  return out;
}

}  // namespace

std::string next_capitalized_line(std::string_view piece) {
  std::size_t begin = 0;
  while (begin < piece.size()) {
    const Utf8Char c = decode_at(piece, begin);
    // Marks go as well as spaces because one may follow the spoken command: the piece ", hello"
    // after a break becomes "Hello".
    if (!is_white_space(c.cp) && !is_clause_mark(c.cp)) break;
    begin += c.len;
  }
  return capitalize_first(trim_white_space(piece.substr(begin)));
}

std::string apply_spoken_commands(std::string_view input) {
  std::string text(input);
  if (const auto point = cut_point(text)) {
    text = std::string(trim_white_space(std::string_view(text).substr(*point)));
    if (text.empty()) return {};
  }
  for (const auto& [phrase, replacement] : BREAK_PHRASES) {
    text = replace_phrase(text, phrase, replacement);
  }
  text = collapse_mark_runs(tidy_punctuation_spacing(text));

  std::string joined;
  joined.reserve(text.size());
  const std::string_view view = text;
  std::size_t start = 0;
  // Runs at least once and also handles the last piece, which has no line feed after it. From
  // "hello\n\nworld" come "hello", "" and "world", joined as "Hello\n\nWorld"; the empty piece
  // keeps the paragraph gap.
  while (true) {
    const std::size_t lf = view.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? view.size() : lf;
    if (start > 0) joined.push_back('\n');
    joined.append(next_capitalized_line(view.substr(start, end - start)));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  // Breaks at either end are dropped, and a text of nothing but breaks gives an empty result.
  const std::size_t first = joined.find_first_not_of('\n');
  if (first == std::string::npos) return {};
  const std::size_t last = joined.find_last_not_of('\n');
  return joined.substr(first, last - first + 1);
}

std::string expand_snippets(std::string_view input, const PairList& snippets) {
  std::string text(input);
  for (const auto& [trigger, expansion] : snippets) {
    if (trim_white_space(trigger).empty()) continue;
    std::string expanded;
    expanded.reserve(expansion.size());
    for (std::size_t i = 0; i < expansion.size(); ++i) {
      // A backslash before any other character, or at the very end, is copied as it stands.
      if (expansion[i] == '\\' && i + 1 < expansion.size() && expansion[i + 1] == 'n') {
        expanded.push_back('\n');
        ++i;
      } else {
        expanded.push_back(expansion[i]);
      }
    }
    // Each pair works on the result of the one before, so a later trigger can match inside an
    // earlier expansion and the order of the pairs matters.
    text = replace_phrase(text, trigger, expanded);
  }
  return text;
}

}  // namespace selvane::text
