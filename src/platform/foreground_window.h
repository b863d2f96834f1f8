#pragma once
// The window that has the keyboard focus, and whether a paste can go there.
// On X11 (x11/x11_foreground_window.h): the EWMH active window
// (_NET_ACTIVE_WINDOW, or the input focus when the window manager does not
// publish one), its WM_CLASS class, its title (_NET_WM_NAME, else WM_NAME),
// the executable of its _NET_WM_PID, and whether it is a desktop or dock
// window, which stand for the Windows desktop and taskbar.
//
// Threads: any thread; query() blocks for a few round trips to the display
// server. The helpers below are pure.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace selvane::platform {

struct ForegroundWindowInfo {
  // The window's class name; nullopt when it cannot be read.
  std::optional<std::string> window_class;
  // Valid UTF-8, at most 255 UTF-16 units; empty when the window has none.
  std::string title;
  // Base name of the owning process's executable; empty when unknown.
  std::string exe;
  // A desktop or dock (panel, taskbar) window.
  bool desktop_or_dock = false;
};

class ForegroundWindows {
 public:
  virtual ~ForegroundWindows() = default;
  // nullopt when no window has the focus.
  virtual std::optional<ForegroundWindowInfo> query() = 0;
};

enum class ForegroundTarget { Target, NotTarget, Undetermined };

// The Windows taskbar and desktop class names, which never take a paste;
// compared exactly and case-sensitively with the whole class name.
inline constexpr std::array<std::string_view, 4> kNonTargetWindowClasses{
    "Shell_TrayWnd", "Shell_SecondaryTrayWnd", "Progman", "WorkerW"};

// No window, a desktop or dock window, or one of the classes above: not a
// target. A class that cannot be read: undetermined. Otherwise a target.
inline ForegroundTarget foreground_target(const std::optional<ForegroundWindowInfo>& window) {
  if (!window || window->desktop_or_dock) return ForegroundTarget::NotTarget;
  if (!window->window_class) return ForegroundTarget::Undetermined;
  for (std::string_view name : kNonTargetWindowClasses)
    if (*window->window_class == name) return ForegroundTarget::NotTarget;
  return ForegroundTarget::Target;
}

// (exe name, title) of the focused window, nullopt when none has the focus;
// the fields from which the application style is chosen.
inline std::optional<std::pair<std::string, std::string>> foreground_exe_and_title(ForegroundWindows& windows) {
  auto window = windows.query();
  if (!window) return std::nullopt;
  return std::pair{std::move(window->exe), std::move(window->title)};
}

}  // namespace selvane::platform
