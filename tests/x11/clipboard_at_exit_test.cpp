// What the log says about the clipboard at the program's end: each outcome
// that leaves our text behind says who kept it from the clipboard manager,
// or from the keeper. And the keeper itself loads nothing of the program's.
#include "platform/x11/clipboard_at_exit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace selvane::platform {
namespace {

TEST(ClipboardAtExit, EachOutcomeHasItsOwnLogLine) {
  struct Case {
    Result<HandOver> outcome;
    std::string note;
  };
  const Case cases[] = {
      {HandOver::NotOwned, ""},
      {HandOver::NoManager, ""},
      {HandOver::Saved, ""},
      {HandOver::Refused, "clipboard manager refused to keep the clipboard"},
      {HandOver::NoAnswer, "clipboard manager did not answer in time"},
      {HandOver::PasteUnderWay,
       "a paste under way did not end in time; clipboard not handed to the clipboard manager"},
      {fail("the clipboard thread has ended"),
       "clipboard not handed to the clipboard manager: the clipboard thread has ended"},
  };
  for (const auto& c : cases) EXPECT_EQ(hand_over_note(c.outcome), c.note) << c.note;
}

TEST(ClipboardAtExit, AKeeperThatDidNotKeepOurTextIsNamed) {
  struct Case {
    Result<Keeping> outcome;
    std::string note;
  };
  const Case cases[] = {
      {Keeping::Kept, ""},
      {Keeping::TakenMeanwhile, ""},
      {fail("the keeper did not take the clipboard in time"),
       "clipboard not kept after the program ends: the keeper did not take the clipboard in time"},
  };
  for (const auto& c : cases) EXPECT_EQ(keeping_note(c.outcome), c.note) << c.note;
}

// The keeper outlives the program: it must not bring the program's windows,
// sound or speech engines along, only the display connection.
TEST(ClipboardKeeper, LoadsOnlyTheDisplaysLibraries) {
  FILE* p = ::popen("readelf -d " SELVANE_CLIPBOARD_KEEPER " 2>&1", "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  ASSERT_EQ(::pclose(p), 0) << out;
  std::istringstream lines(out);
  int needed = 0;
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find("Shared library: [");
    if (at == std::string::npos) continue;
    ++needed;
    const std::string library = line.substr(at + 17, line.find(']', at) - at - 17);
    bool allowed = false;
    for (const char* prefix : {"libxcb.", "libXau.", "libXdmcp.", "libX11.", "libfmt.", "libstdc++.", "libm.",
                               "libgcc_s.", "libc.", "libdl.", "libpthread.", "librt.", "libasan.", "libubsan."})
      allowed = allowed || library.starts_with(prefix);
    EXPECT_TRUE(allowed) << library;
  }
  EXPECT_GT(needed, 0) << out;
}

}  // namespace
}  // namespace selvane::platform
