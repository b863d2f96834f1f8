// Which focused windows receive a paste, and the foreground query's answer.
#include "platform/foreground_window.h"

#include <gtest/gtest.h>

#include "platform/fake_foreground_window.h"

namespace selvane::platform {
namespace {

TEST(ForegroundTarget, DesktopDockAndWindowsShellClassesAreNoTargets) {
  // Title and executable are fixed, so the cases differ only in class and desktop flag.
  auto window = [](std::optional<std::string> cls, bool desktop_or_dock = false) {
    return std::optional<ForegroundWindowInfo>(ForegroundWindowInfo{std::move(cls), "t", "e", desktop_or_dock});
  };
  // The desktop or dock flag decides first: with it even Gedit is no target. Without it a missing
  // class is undetermined rather than refused. Class names match exactly, so shell_traywnd and
  // Progman2 remain targets.
  const std::pair<std::optional<ForegroundWindowInfo>, ForegroundTarget> cases[] = {
      {std::nullopt, ForegroundTarget::NotTarget},
      {window("Gedit"), ForegroundTarget::Target},
      {window("Gedit", true), ForegroundTarget::NotTarget},
      {window(std::nullopt, true), ForegroundTarget::NotTarget},
      {window(std::nullopt), ForegroundTarget::Undetermined},
      {window("Shell_TrayWnd"), ForegroundTarget::NotTarget},
      {window("Shell_SecondaryTrayWnd"), ForegroundTarget::NotTarget},
      {window("Progman"), ForegroundTarget::NotTarget},
      {window("WorkerW"), ForegroundTarget::NotTarget},
      {window("shell_traywnd"), ForegroundTarget::Target},
      {window("WORKERW"), ForegroundTarget::Target},
      {window("Progman2"), ForegroundTarget::Target},
  };
  for (const auto& [w, expected] : cases)
    EXPECT_EQ(foreground_target(w), expected) << (w && w->window_class ? *w->window_class : "(none)");
}

TEST(ForegroundTarget, ExeAndTitleOfTheFocusedWindow) {
  FakeForegroundWindows windows;
  // With no focused window there is no pair at all, rather than two empty strings.
  EXPECT_EQ(foreground_exe_and_title(windows), std::nullopt);
  // The title stands before the executable here, but the answer gives the executable first. The
  // missing class does not keep the pair from being returned.
  windows.put(ForegroundWindowInfo{std::nullopt, "Inbox", "thunderbird", false});
  EXPECT_EQ(foreground_exe_and_title(windows), (std::pair<std::string, std::string>{"thunderbird", "Inbox"}));
}

}  // namespace
}  // namespace selvane::platform
