/*
 * Checks that bracketed annotations are cut from a text and that each run of white space left,
 * Unicode spaces included, becomes one plain space.
 */
#include "engine/annotations.h"

#include <gtest/gtest.h>

namespace selvane::engine {
namespace {

TEST(StripAnnotations, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  // In "a (b [c) d] e" text is dropped until both openers are closed; a closer without an opener
  // stays.
  const Case cases[] = {
      {"Hello (laughs) world [MUSIC]", "Hello world"},
      {"a (b [c) d] e", "a e"},
      {"end) of it", "end) of it"},
      {"start (of it", "start"},
      {"line one\nline  two\t three", "line one line two three"},
      {"  padded  ", "padded"},
      {"(music)", ""},
      {"[a]]b", "]b"},
      {"no\u00a0break\u3000ideographic\u2028sep", "no break ideographic sep"},
      {"caf\u00e9 (x) na\u00efve", "caf\u00e9 na\u00efve"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_annotations(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace selvane::engine
