/*
 * Cleans a transcript in stages, each working on what the one before left. Invented sentences at
 * the end go first, then the dictionary pairs are applied, then fillers are dropped while the
 * words are joined again, and spacing and the first capital come last. A filler that a dictionary
 * pair writes is therefore dropped too.
 */
#include "text/cleanup.h"

#include <algorithm>

#include "text/marks.h"
#include "text/phrase.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace selvane::text {
namespace {

bool is_hallucination(std::string_view lowered) {
  return std::any_of(HALLUCINATION_PHRASES.begin(), HALLUCINATION_PHRASES.end(),
                     [&](std::string_view p) { return p.size() == lowered.size() && p == lowered; });
}

// s without its trailing run of white space and sentence-end marks.
std::string_view without_trailing_ends(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    const Utf8Char c = decode_before(s, end);
    if (!is_white_space(c.cp) && !is_sentence_end_mark(c.cp)) break;
    end -= c.len;
  }
  return s.substr(0, end);
}

// The position just after the last sentence-end mark, or 0. The marks are
// ASCII, so a byte search finds only whole characters.
std::size_t last_sentence_start(std::string_view body) {
  const std::size_t at = body.find_last_of(".!?");
  return at == std::string_view::npos ? 0 : at + 1;
}

}  // namespace

std::string strip_hallucinations(std::string_view text) {
  std::string_view s = trim_white_space(text);
  while (true) {
    // The closing marks are left out of the search, or it would find the end of the last sentence
    // instead of its start. For "Done. Thank you." start is 5, the rest lowers to "thank you", and
    // the loop goes on with "Done.", which stays.
    const std::size_t start = last_sentence_start(without_trailing_ends(s));
    const std::string lowered = lower_string(trim_non_alphanumeric(trim_white_space(s.substr(start))));
    if (!is_hallucination(lowered)) return std::string(s);
    s = trim_white_space_end(s.substr(0, start));
    if (s.empty()) return {};
  }
}

bool is_filler_word(std::string_view word) {
  // Trimming lets "Um," count as a filler, and clean_transcript then drops its comma with it. A
  // word of punctuation alone becomes empty, matches no filler and is kept.
  const std::string lowered = lower_string(trim_non_alphanumeric(word));
  return std::find(FILLER_WORDS.begin(), FILLER_WORDS.end(), lowered) != FILLER_WORDS.end();
}

std::string tidy_punctuation_spacing(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decode_at(text, pos);
    // Spaces are copied before it is known what follows them, so they are taken back from `out`
    // when a clause mark arrives.
    if (is_clause_mark(c.cp)) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
    }
    out.append(text.substr(pos, c.len));
    pos += c.len;
  }
  return out;
}

std::string clean_transcript(std::string_view text, const PairList& dictionary) {
  std::string s = strip_hallucinations(trim_white_space(text));
  for (const auto& [heard, correct] : dictionary) {
    if (heard.empty()) continue;
    // Each pair works on the text already changed by earlier ones, so the order of the dictionary
    // can change the result.
    s = replace_phrase(s, heard, correct);
  }
  // Words at runs of white space, fillers dropped, joined by single spaces.
  std::string joined;
  joined.reserve(s.size());
  const std::string_view view = s;
  std::size_t pos = 0;
  while (pos < view.size()) {
    while (pos < view.size()) {
      const Utf8Char c = decode_at(view, pos);
      if (!is_white_space(c.cp)) break;
      pos += c.len;
    }
    const std::size_t begin = pos;
    while (pos < view.size()) {
      const Utf8Char c = decode_at(view, pos);
      if (is_white_space(c.cp)) break;
      pos += c.len;
    }
    // No word was found: only white space was left, which a replacement can leave at the end.
    if (pos == begin) break;
    const std::string_view word = view.substr(begin, pos - begin);
    if (is_filler_word(word)) continue;
    // The space goes in before a word that is kept, so a dropped filler leaves no double or
    // trailing space: "so um yes" becomes "so yes".
    if (!joined.empty()) joined.push_back(' ');
    joined.append(word);
  }
  // The capital must wait until the fillers are gone, since one may have stood first: "um hello"
  // becomes "Hello".
  return capitalize_first(tidy_punctuation_spacing(joined));
}

}  // namespace selvane::text
