// What the log says about the clipboard at the program's end: each outcome
// that leaves our text behind says who kept it from the clipboard manager.
#include "platform/x11/clipboard_at_exit.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace selvane::platform
