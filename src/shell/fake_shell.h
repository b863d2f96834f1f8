#pragma once
// An in-memory Shell for tests: windows are labels with a few flags, every
// call is appended to `calls` ("show_window main"), events are recorded,
// posted work waits until run_posted(). Any thread may call; one internal
// mutex guards everything (never held while posted work or handlers run).
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/autostart.h"
#include "shell/current_state.h"
#include "shell/page_permissions.h"
#include "shell/shell.h"

namespace selvane::shell {

class FakeAutostart final : public AutostartFacility {
 public:
  Result<void> set_enabled(bool enabled) override {
    if (!error.empty()) return fail(error);
    this->enabled = enabled;
    ++changes;
    return {};
  }
  Result<bool> is_enabled() override {
    if (!error.empty()) return fail(error);
    return enabled;
  }
  bool enabled = false;
  int changes = 0;
  std::string error;  // non-empty: every call fails with it
};

class FakeShell final : public Shell {
 public:
  struct FakeWindow {
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    bool always_on_top = false;
    bool all_desktops = false;
    bool non_activating = false;
    PhysicalPosition position;
    PhysicalSize outer{580, 108};
  };
  struct Emitted {
    std::string event;
    std::string payload;
  };

  FakeShell();  // "main" (visible), "bar", "guide"

  void emit_all(std::string_view event, std::string payload_json) override;
  bool window_exists(std::string_view label) override;
  void post(std::function<void()> work) override;
  // The thread that made the shell counts as its main thread.
  bool on_main_thread() override;

  Result<void> show_window(std::string_view label) override;
  Result<void> hide_window(std::string_view label) override;
  Result<bool> window_visible(std::string_view label) override;
  Result<void> unminimize_window(std::string_view label) override;
  Result<void> minimize_window(std::string_view label) override;
  Result<void> focus_window(std::string_view label) override;
  Result<void> set_always_on_top(std::string_view label, bool on) override;
  Result<void> set_on_all_desktops(std::string_view label, bool on) override;
  Result<void> make_non_activating(std::string_view label) override;
  Result<void> move_window(std::string_view label, PhysicalPosition pos) override;
  Result<PhysicalSize> outer_size(std::string_view label) override;
  Result<std::uint64_t> native_handle(std::string_view label) override;
  std::optional<Monitor> primary_monitor() override;
  void on_window_event(std::string_view label, WindowEventHandler handler) override;
  Result<void> set_tray(TrayDescription spec) override;
  bool tray_host_present() override;
  Result<void> open_url(std::string_view url) override;
  AutostartFacility& autostart() override { return autostart_; }
  Result<std::filesystem::path> app_data_dir() override;
  void exit(int code) override;
  void restart() override;

  // Test controls.
  void add_window(const std::string& label);
  void remove_window(const std::string& label);
  // Delivers a window event to the registered handler, as the user's action
  // would; a CloseRequested that no handler prevents destroys the window.
  void send_window_event(const std::string& label, WindowEvent event);
  void run_posted();
  // A page starts listening to the event: what it is given at once.
  std::optional<std::string> listen_late(std::string_view event);

  std::mutex mutex;  // guards every member below
  std::map<std::string, FakeWindow, std::less<>> windows;
  std::vector<std::string> calls;
  std::vector<Emitted> emitted;
  std::set<std::string> failing;  // operation names ("show_window") that fail
  std::optional<Monitor> monitor = Monitor{{0, 0}, {1920, 1080}, 1.0};
  bool outer_size_fails = false;
  bool native_handle_fails = false;
  std::optional<TrayDescription> tray;
  std::string tray_error;
  bool tray_host = true;
  std::vector<std::string> opened_urls;
  std::filesystem::path data_dir = "/tmp/selvane-fake-data";
  std::string data_dir_error;  // non-empty: app_data_dir fails with it
  std::optional<int> exit_code;
  int restarts = 0;
  FakeAutostart autostart_;

 private:
  Result<void> window_op(std::string_view op, std::string_view label,
                         const std::function<void(FakeWindow&)>& change);
  std::deque<std::function<void()>> posted_;
  CurrentState current_state_;
  std::map<std::string, WindowEventHandler, std::less<>> handlers_;
  PagePermissions permissions_ = default_page_permissions();
  std::thread::id main_thread_ = std::this_thread::get_id();
};

}  // namespace selvane::shell
