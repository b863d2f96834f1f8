/*
 * Walks the text once, one character at a time, keeping a bracket depth and one owed space, so
 * brackets and spacing are settled in the same pass.
 */
#include "engine/annotations.h"

#include "core/trim.h"
#include "core/utf8.h"

namespace selvane::engine {

std::string strip_annotations(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  unsigned depth = 0;
  bool pending_space = false;
  for (size_t i = 0; i < text.size();) {
    // A byte that is not UTF-8 stays, as a character of its own.
    char32_t cp = 0;
    size_t n = utf8_sequence_length(text, i, &cp);
    if (n == 0) {
      n = 1;
      cp = 0xFFFD;
    }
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
      // The space is owed, not written, until a kept character follows: "a (b) c" gives "a c", and
      // space at either end never reaches the output.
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
