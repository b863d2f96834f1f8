/*
 * Checks how the guide and main windows are brought to the front, using a fake shell that records
 * each call by name and window. Opening the guide reports a missing window or a failed show to its
 * caller, while showing the main window carries on through failures.
 */
#include "shell/app_windows.h"

#include <gtest/gtest.h>

#include "shell/fake_shell.h"

namespace selvane {
namespace {

using shell::FakeShell;

TEST(OpenGuide, ShowsUnminimizesAndFocusesInThatOrder) {
  FakeShell sh;
  App app{nullptr, &sh, &sh};
  ASSERT_TRUE(open_guide(app));
  EXPECT_EQ(sh.calls, (std::vector<std::string>{"show_window guide", "unminimize_window guide",
                                                "focus_window guide"}));
}

TEST(OpenGuide, AnswersGuideWindowMissingOnceTheGuideWasClosed) {
  FakeShell sh;
  App app{nullptr, &sh, &sh};
  sh.send_window_event("guide", {});  // a close nobody prevents destroys it
  EXPECT_EQ(open_guide(app).error(), "guide window missing");
}

TEST(OpenGuide, AShowFailureIsTheReplyAndLaterFailuresAreNot) {
  FakeShell sh;
  App app{nullptr, &sh, &sh};
  sh.failing = {"show_window"};
  EXPECT_EQ(open_guide(app).error(), "show_window failed");
  // Assigning replaces the earlier list, so show_window works again here.
  sh.failing = {"unminimize_window", "focus_window"};
  EXPECT_TRUE(open_guide(app));
}

TEST(ShowMainWindow, RunsEveryStepDespiteFailuresAndNothingWhenMissing) {
  FakeShell sh;
  App app{nullptr, &sh, &sh};
  sh.failing = {"show_window", "unminimize_window"};
  show_main_window(app);
  // Failed calls are recorded too, which is how the list proves that focusing was still tried.
  EXPECT_EQ(sh.calls, (std::vector<std::string>{"show_window main", "unminimize_window main",
                                                "focus_window main"}));
  EXPECT_TRUE(sh.windows["main"].focused);
  // Emptied so that the last check sees the second call alone.
  sh.calls.clear();
  sh.remove_window("main");
  show_main_window(app);
  EXPECT_TRUE(sh.calls.empty());
}

}  // namespace
}  // namespace selvane
