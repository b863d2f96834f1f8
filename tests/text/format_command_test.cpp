#include "text/format_command.h"

#include <gtest/gtest.h>

#include <optional>

#include "text/app_style.h"

namespace selvane::text {
namespace {

struct DetectCase {
  std::string text;
  std::optional<FormatCommand> expected;
};

TEST(DetectFormatCommand, TableOfCases) {
  const std::string sixty(60, 'x');
  const DetectCase cases[] = {
      {"Thanks for the update, make it formal.", FormatCommand{"Thanks for the update", "formal"}},
      {"see you at noon and make it a bullet list", FormatCommand{"see you at noon", "a bullet list"}},
      {"Hello. Make it more formal, please", FormatCommand{"Hello.", "more formal, please"}},
      {"please make it shorter", std::nullopt},
      {"Make it formal.", std::nullopt},
      {"Hello. Make it formal and polite. Thanks.", std::nullopt},
      {"Notes, make it short, turn it into a list", FormatCommand{"Notes, make it short", "a list"}},
      {"Body, make it " + sixty, FormatCommand{"Body", sixty}},
      {"Body, make it " + sixty + "y", std::nullopt},
      {"\xD9\x86\xD8\xB9\xD9\x85\xD8\x8C make it formal", FormatCommand{"\xD9\x86\xD8\xB9\xD9\x85", "formal"}},
      {"and make it formal", std::nullopt},  // body 'and' becomes empty
      {"Report AND FORMAT THIS AS a table!?", FormatCommand{"Report", "a table"}},
      // The instruction keeps its case; trailing marks before it stay.
      {"Done!  turn that into Bullet Points", FormatCommand{"Done!", "Bullet Points"}},
      // Commas (also several) go from the end of the body; semicolons stay.
      {"A,, make it short", FormatCommand{"A", "short"}},
      {"A; make it short", std::nullopt},  // ';' is no closing mark
      {"A\xD8\x9B make it short", FormatCommand{"A\xD8\x9B", "short"}},
      // Whitespace between trailing marks stops their removal.
      {"Hi, make it short. .", std::nullopt},
      // Triggers match without word boundaries.
      {"Hi, remake it short", std::nullopt},
      {"Hi, make it  ", std::nullopt},  // empty instruction
      {"", std::nullopt},
      // Only the last occurrence of a trigger counts: here it is rejected.
      {"A, make it short, then sandmake it x", std::nullopt},
      // 'band' is not 'and'.
      {"the band make it loud", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = detect_format_command(c.text);
    EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (got && c.expected) {
      EXPECT_EQ(got->body, c.expected->body) << c.text;
      EXPECT_EQ(got->instruction, c.expected->instruction) << c.text;
    }
  }
}

struct StyleCase {
  const char* exe;
  const char* title;
  const char* style;
};

TEST(MatchAppStyle, TableOfCases) {
  const PairList pairs = {{"outlook", "email"}, {"slack", "chat"}, {"Code", "code"},
                          {"jira", "Email"},    {"jira", " email"}, {"", "document"},
                          {"JIRA", "ticket"},   {"\xC4\xB0", "document"}};
  const StyleCase cases[] = {
      {"OUTLOOK.EXE", "", "email"},
      {"chrome.exe", "Slack | general", "chat"},
      {"", "", "default"},
      {"code", "Inbox - Outlook", "code"},            // exe beats an earlier title pair
      {"firefox", "[JIRA] PROJ-1", "ticket"},         // bad styles passed over
      {"firefox", "nothing here", "default"},
      {"firefox", "\xC4\xB0stanbul", "document"},     // İ lowers to i + U+0307 on both sides
      {"firefox", "\xCE\xA3\xCE\xBB\xCE\xB1\xCE\xBA", "default"},
  };
  for (const auto& c : cases) EXPECT_EQ(match_app_style(c.exe, c.title, pairs), c.style) << c.exe << c.title;
}

TEST(MatchAppStyle, EveryStyleNameIsAccepted) {
  for (const auto style : WRITING_STYLES) {
    EXPECT_EQ(match_app_style("app", "", {{"app", std::string(style)}}), style);
  }
}

TEST(MakeForegroundApp, KeepsTheBaseNameAndCutsTheTitle) {
  EXPECT_EQ(make_foreground_app("/usr/lib/firefox/firefox-bin", "T").exe, "firefox-bin");
  EXPECT_EQ(make_foreground_app("C:\\Program Files\\OUTLOOK.EXE", "").exe, "OUTLOOK.EXE");
  EXPECT_EQ(make_foreground_app("gedit", "").exe, "gedit");
  EXPECT_EQ(make_foreground_app("", "x"), (ForegroundApp{"", "x"}));
  EXPECT_EQ(make_foreground_app("/bin/", "").exe, "");

  const std::string long_ascii(300, 'a');
  EXPECT_EQ(make_foreground_app("", long_ascii).title, std::string(255, 'a'));
  // 254 units then a character outside the BMP: only its high surrogate fits.
  const std::string emoji = "\xF0\x9F\x98\x80";
  EXPECT_EQ(make_foreground_app("", std::string(254, 'a') + emoji + "b").title,
            std::string(254, 'a') + "\xEF\xBF\xBD");
  EXPECT_EQ(make_foreground_app("", std::string(253, 'a') + emoji + "b").title,
            std::string(253, 'a') + emoji);
  // Bytes that are not UTF-8 become U+FFFD.
  EXPECT_EQ(make_foreground_app("a\xFF", "t\xC3").exe, "a\xEF\xBF\xBD");
  EXPECT_EQ(make_foreground_app("a\xFF", "t\xC3").title, "t\xEF\xBF\xBD");
}

}  // namespace
}  // namespace selvane::text
