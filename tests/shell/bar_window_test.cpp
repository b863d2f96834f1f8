/*
 * Checks where the floating bar is placed and how it is shown and hidden, with a fake shell
 * recording the calls. Showing uses the saved place if there is a full one, otherwise a default
 * worked out from the monitor and the bar's outer size, and then raises the bar and makes it
 * visible. A failed step must not keep the later ones from running. Hiding from another thread
 * waits for the main loop, which the tests run by hand through run_posted.
 */
#include "shell/bar_window.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "core/app_state.h"
#include "core/log.h"
#include "shell/fake_shell.h"

namespace selvane {
namespace {

using shell::FakeShell;
using shell::Monitor;
using shell::PhysicalPosition;
using shell::PhysicalSize;

// Taken by capture alone; the tests clear and read g_lines while no sink is set.
std::mutex g_lines_mutex;
std::vector<std::string> g_lines;
void capture(std::string_view line) {
  std::lock_guard lock(g_lines_mutex);
  g_lines.emplace_back(line);
}

TEST(BarPlacement, DefaultPlaceIsNearTheBottomRightOfThePrimaryMonitor) {
  struct Case {
    Monitor monitor;
    PhysicalSize outer;
    PhysicalPosition expected;
  };
  // The gaps are 28 pixels at the right and 70 at the bottom: 1920 - 580 - 28 = 1312 and 1080 -
  // 108 - 70 = 902. They stay the same in the second case: 3840 - 1160 - 28 = 2652. The monitor's
  // origin is added, so 1920 + 1312 = 3232.
  const Case cases[] = {
      {{{0, 0}, {1920, 1080}, 1}, {580, 108}, {1312, 902}},
      {{{0, 0}, {3840, 2160}, 2}, {1160, 216}, {2652, 1874}},
      // A bar wider (or taller) than the monitor sits at its edge.
      {{{0, 0}, {500, 100}, 1}, {580, 108}, {0, 0}},
      // X11: the primary monitor need not start at the screen's origin.
      {{{1920, 0}, {1920, 1080}, 1}, {580, 108}, {3232, 902}},
      {{{-1280, 200}, {1280, 1024}, 1}, {580, 108}, {-608, 1046}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::bar_default_position(c.monitor, c.outer), c.expected)
        << c.monitor.size.width << "x" << c.monitor.size.height;
}

// Both coordinates must be set to count as a saved place; one alone gives the default. Negative
// values and 0, 0 are real places, not signs of an unset one.
struct ShowBarCase {
  std::optional<std::int32_t> bar_x, bar_y;
  PhysicalPosition expected;
};

class ShowBar : public ::testing::TestWithParam<ShowBarCase> {};

TEST_P(ShowBar, MovesThenRaisesSticksAndShowsWithoutFocus) {
  FakeShell sh;
  Settings settings = Settings::defaults();
  settings.bar_x = GetParam().bar_x;
  settings.bar_y = GetParam().bar_y;
  AppState state(nullptr, "/tmp", nullptr, settings);
  App app{&state, &sh, &sh};
  show_bar(app);
  // The move comes before the show, so the bar does not appear at its old place first. No focus
  // call may be in the list.
  EXPECT_EQ(sh.calls, (std::vector<std::string>{"move_window bar", "set_always_on_top bar",
                                                "set_on_all_desktops bar", "show_window bar"}));
  EXPECT_EQ(sh.windows["bar"].position, GetParam().expected);
  EXPECT_TRUE(sh.windows["bar"].visible);
  EXPECT_FALSE(sh.windows["bar"].focused);
}

INSTANTIATE_TEST_SUITE_P(Positions, ShowBar,
                         ::testing::Values(ShowBarCase{std::nullopt, std::nullopt, {1312, 902}},
                                           ShowBarCase{100, std::nullopt, {1312, 902}},
                                           ShowBarCase{std::nullopt, 100, {1312, 902}},
                                           ShowBarCase{-1500, 200, {-1500, 200}},
                                           ShowBarCase{0, 0, {0, 0}}));

TEST(ShowBarFailures, EveryLaterStepRunsAndTheDwmLineIsWritten) {
  FakeShell sh;
  sh.failing = {"move_window", "set_always_on_top"};
  App app{nullptr, &sh, &sh};
  g_lines.clear();
  set_log_sink(capture);
  show_bar(app);
  set_log_sink(nullptr);
  EXPECT_TRUE(sh.windows["bar"].visible);
  EXPECT_TRUE(sh.windows["bar"].all_desktops);
  // Just the DWM line is expected: the failed move and raise write none of their own.
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_TRUE(g_lines[0].starts_with("[selvane] DWM border=")) << g_lines[0];
  EXPECT_NE(g_lines[0].find("hwnd=0x4200001"), std::string::npos) << g_lines[0];
}

TEST(ShowBarFailures, NoMonitorOrSizeLeavesTheBarWhereItIs) {
  for (int variant = 0; variant < 2; ++variant) {
    FakeShell sh;
    if (variant == 0) sh.monitor.reset();
    else sh.outer_size_fails = true;
    // Without state there is no saved place, so the default is needed, and that takes both the
    // monitor and the outer size.
    App app{nullptr, &sh, &sh};
    show_bar(app);
    // With no place worked out, the move is left out and raising becomes the first call.
    EXPECT_EQ(sh.calls.front(), "set_always_on_top bar");
    EXPECT_TRUE(sh.windows["bar"].visible);
  }
}

TEST(ShowBarFailures, NoHandleMeansNoDwmLine) {
  FakeShell sh;
  sh.native_handle_fails = true;
  App app{nullptr, &sh, &sh};
  g_lines.clear();
  set_log_sink(capture);
  show_bar(app);
  set_log_sink(nullptr);
  // The line is skipped when the handle cannot be had, but the bar is still shown.
  EXPECT_TRUE(g_lines.empty());
  EXPECT_TRUE(sh.windows["bar"].visible);
}

TEST(ShowBarFailures, MissingBarDoesNothing) {
  FakeShell sh;
  sh.remove_window("bar");
  App app{nullptr, &sh, &sh};
  show_bar(app);
  EXPECT_TRUE(sh.calls.empty());
  hide_bar(app);
  // Runs anything hide_bar may have queued, to show that it copes with the missing window too.
  sh.run_posted();
  EXPECT_FALSE(sh.window_exists("bar"));
}

TEST(HideBar, HidesAtOnceOnTheMainThreadAndPostsFromOthers) {
  for (bool on_main_thread : {true, false}) {
    FakeShell sh;
    sh.windows["bar"].visible = true;
    App app{nullptr, &sh, &sh};
    if (on_main_thread)
      hide_bar(app);
    else
      std::thread([&] { hide_bar(app); }).join();
    // From another thread: not before the main loop runs it.
    EXPECT_EQ(sh.windows["bar"].visible, !on_main_thread) << on_main_thread;
    sh.run_posted();
    EXPECT_FALSE(sh.windows["bar"].visible) << on_main_thread;
  }
}

}  // namespace
}  // namespace selvane
