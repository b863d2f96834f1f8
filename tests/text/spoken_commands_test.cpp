#include "text/spoken_commands.h"

#include <gtest/gtest.h>

namespace selvane::text {
namespace {

using Case = std::pair<const char*, const char*>;

TEST(ApplySpokenCommands, TableOfCases) {
  const Case cases[] = {
      {"buy milk scratch that buy eggs new line and bread", "Buy eggs\nAnd bread"},
      {"first. Delete that. second", "Second"},
      {"scratch that one two delete that three", "Three"},
      {"scratch that a delete that", ""},
      {"please delete thatch", "Ch"},
      {"Dear team. New paragraph. The build is green.", "Dear team.\n\nThe build is green."},
      {"new line new line", ""},
      {"scratch that", ""},
      {"hello.. world!!", "Hello. world!"},
      {"really ?!", "Really?"},
      {"a newline b NEXT LINE c", "A\nB\nC"},
      {"newlines and new liner", "Newlines and new liner"},
      {"a next paragraph b newparagraph c", "A\n\nB\n\nC"},
      {"first. second", "First. second"},
      {"", ""},
      {"  \t", ""},
      // Leading marks and white space of each line go.
      {"one new line , . two", "One\nTwo"},
      // Arabic: the run collapse and the line-start strip use the Arabic marks.
      {"\xD9\x86\xD8\xB9\xD9\x85\xD8\x8C\xD8\x8C new line \xD8\x9F \xD9\x84\xD8\xA7",
       "\xD9\x86\xD8\xB9\xD9\x85\xD8\x8C\n\xD9\x84\xD8\xA7"},
      // Only the first character of a line is upper-cased, with full mappings.
      {"\xC3\x9F" "e new line \xC3\xA9t\xC3\xA9", "SSe\n\xC3\x89t\xC3\xA9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(apply_spoken_commands(in), out) << in;
}

TEST(NextCapitalizedLine, StripsMarksAndWhiteSpaceAtTheStart) {
  EXPECT_EQ(next_capitalized_line(" .,; hello "), "Hello");
  EXPECT_EQ(next_capitalized_line(""), "");
  EXPECT_EQ(next_capitalized_line("- item"), "- item");
}

struct SnippetCase {
  const char* text;
  PairList snippets;
  const char* expected;
};

TEST(ExpandSnippets, TableOfCases) {
  const SnippetCase cases[] = {
      {"thanks sign off", {{"sign off", "Best,\\nRegards"}}, "thanks Best,\nRegards"},
      {"a   b", {{"   ", "x"}}, "a   b"},  // blank trigger skipped
      {"hello", {}, "hello"},
      {"my addr", {{"ADDR", "1 Main St"}}, "my 1 Main St"},
      {"addresses", {{"addr", "x"}}, "addresses"},
      // An expansion may hold a later pair's trigger.
      {"sig", {{"sig", "cheers name"}, {"name", "Ana"}}, "cheers Ana"},
      // Not the other way round: an earlier pair never sees a later expansion.
      {"sig", {{"name", "Ana"}, {"sig", "cheers name"}}, "cheers name"},
      // Expansions are inserted unchanged; only backslash-n is special.
      {"x", {{"x", "  a\\\\nb\\t "}}, "  a\\\nb\\t "},
      // The trigger is used untrimmed.
      {"a sig b", {{" sig ", "_"}}, "a_b"},
      {"\xC3\x9C" "BER", {{"\xC3\xBC" "ber", "over"}}, "over"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_snippets(c.text, c.snippets), c.expected) << c.text;
}

}  // namespace
}  // namespace selvane::text
