#pragma once
// The window shell: webview windows found by label, events to their pages,
// the tray, the URL opener, start at login, process control and the data
// directory. src/shell/gtk/ implements it on GTK 3 and WebKitGTK; FakeShell
// (fake_shell.h) records calls for tests.
//
// Threads:
// - emit_all, window_exists, post and on_main_thread may be called from any
//   thread; they never wait for the main thread. emit_all and post queue their work for
//   the main loop; window_exists reads the shell's own record of the windows
//   under a short internal lock.
// - exit and restart may be called from any thread; off the main thread they
//   post themselves to the main loop and return.
// - Everything else runs on the main thread only (the thread that runs the
//   event loop). A thread that wants a window operation posts it.
// No lock of the caller's may be held across a call that runs page code
// synchronously; none of these does.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/events.h"
#include "core/result.h"
#include "shell/tray.h"

namespace selvane::shell {

class AutostartFacility;

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

// A monitor in physical pixels. On X11 the origin is the monitor's place on
// the screen, which is not always (0, 0) for the primary one.
struct Monitor {
  PhysicalPosition origin;
  PhysicalSize size;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

enum class WindowEventKind { CloseRequested, Moved, Destroyed };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::CloseRequested;
  // Moved: the outer top-left corner in physical pixels.
  PhysicalPosition position;
  // CloseRequested: a handler sets this to keep the window.
  bool prevent_close = false;
};

using WindowEventHandler = std::function<void(WindowEvent&)>;

class Shell : public EventSink {
 public:
  ~Shell() override = default;

  // EventSink: every window whose page listens to the event receives it.
  void emit_all(std::string_view event, std::string payload_json) override = 0;
  bool window_exists(std::string_view label) override = 0;

  // Runs `work` on the main thread later, in the order posted.
  virtual void post(std::function<void()> work) = 0;
  // Whether the caller runs on the main thread (the one that runs the event
  // loop), where window operations may be called directly.
  virtual bool on_main_thread() = 0;

  // Window operations by label. A missing window gives the error
  // "window not found: <label>"; callers that ignore failures simply drop it.
  virtual Result<void> show_window(std::string_view label) = 0;
  virtual Result<void> hide_window(std::string_view label) = 0;
  // Whether the window is shown (a minimised window counts as shown).
  virtual Result<bool> window_visible(std::string_view label) = 0;
  virtual Result<void> unminimize_window(std::string_view label) = 0;
  // Iconifies the window: it stays on the taskbar and in the window list.
  virtual Result<void> minimize_window(std::string_view label) = 0;
  virtual Result<void> focus_window(std::string_view label) = 0;
  virtual Result<void> set_always_on_top(std::string_view label, bool on) = 0;
  virtual Result<void> set_on_all_desktops(std::string_view label, bool on) = 0;
  // The window never takes the keyboard focus, not even when clicked.
  virtual Result<void> make_non_activating(std::string_view label) = 0;
  // Moves the outer top-left corner to a position in physical pixels.
  virtual Result<void> move_window(std::string_view label, PhysicalPosition pos) = 0;
  virtual Result<PhysicalSize> outer_size(std::string_view label) = 0;
  // The native handle (the X11 window id) of a realised window.
  virtual Result<std::uint64_t> native_handle(std::string_view label) = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  // One handler per window; a later one replaces the earlier.
  virtual void on_window_event(std::string_view label, WindowEventHandler handler) = 0;

  // Shows the icon until the process ends. Fails when the description is unusable
  // (an icon that is not 32 x 32 RGBA, a menu without items). A desktop
  // without a tray host is not a failure: the shell logs one line.
  virtual Result<void> set_tray(TrayDescription spec) = 0;
  // Whether a tray host is there to show the icon: the tray watcher reports
  // one registered and has accepted the icon's registration.
  virtual bool tray_host_present() = 0;

  // Opens an address with the desktop's default handler, without a shell.
  // Only "mailto:", "tel:", "http://" and "https://" addresses (scheme
  // compared case-insensitively); anything else is refused with
  // "Not allowed to open url <url>".
  virtual Result<void> open_url(std::string_view url) = 0;

  virtual AutostartFacility& autostart() = 0;

  // The per-user application data directory (not created here).
  virtual Result<std::filesystem::path> app_data_dir() = 0;

  // Ends the process with the code once the main loop is back in control.
  virtual void exit(int code) = 0;
  // Starts the program again from its executable and ends this process.
  virtual void restart() = 0;
};

}  // namespace selvane::shell
