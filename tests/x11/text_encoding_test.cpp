/*
 * Checks the conversions between UTF-8, Latin-1 and UTF-16 lengths on plain strings, with no X
 * display needed.
 */
#include "platform/x11/text_encoding.h"

#include <gtest/gtest.h>

namespace selvane::platform {
namespace {

TEST(TextEncoding, InvalidUtf8IsReplaced) {
  // Each bad byte becomes its own U+FFFD (EF BF BD), so the three-byte surrogate gives three.
  // "a\xFF" "b" is split because b would be read as another hex digit.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC3", "\xEF\xBF\xBD"},                                   // cut short
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                   // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},   // a surrogate
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(x11::valid_utf8(in), out) << in;
}

TEST(TextEncoding, Latin1BothWays) {
  EXPECT_EQ(x11::latin1_to_utf8("caf\xE9"), "caf\xC3\xA9");
  // The euro sign has no Latin-1 byte and turns into one "?".
  EXPECT_EQ(x11::utf8_to_latin1("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xE9 ?");
}

TEST(TextEncoding, TruncatesToUtf16Units) {
  const std::string smiley = "\xF0\x9F\x98\x80";  // two UTF-16 units
  EXPECT_EQ(x11::truncate_utf16("abc", 255), "abc");
  EXPECT_EQ(x11::truncate_utf16("abcdef", 3), "abc");
  // Four units in all; a limit of 3 would split the pair, so the whole smiley goes and two units
  // remain.
  EXPECT_EQ(x11::truncate_utf16("ab" + smiley, 3), "ab");
  EXPECT_EQ(x11::truncate_utf16("ab" + smiley, 4), "ab" + smiley);
  EXPECT_EQ(x11::truncate_utf16(std::string(300, 'x'), 255).size(), 255u);
}

}  // namespace
}  // namespace selvane::platform
