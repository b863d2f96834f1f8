#pragma once
// The window shell on GTK 3 and WebKitGTK 4.1 (X11).
//
// Threads: create, run and every Shell operation marked "main thread" in
// shell.h run on the thread that called create (the process's main thread
// in the program). emit_all, window_exists, post, exit and restart may be
// called from any thread and never wait. The command handler is called on
// the main thread; the Responder it is given may answer from any thread
// (the answer is posted to the main loop).
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "shell/invoke_request.h"
#include "core/result.h"
#include "shell/app_context.h"
#include "shell/shell.h"
#include "shell/tray_registration.h"

namespace selvane::shell::gtk {

using CommandHandler = std::function<void(InvokeRequest)>;

struct ShellOptions {
  // Opens an admitted address with the desktop's default handler.
  // Default: GIO's default handler for the scheme (no shell involved).
  std::function<Result<void>(const std::string& url)> launch_url;
  // Re-executes the program; returns only when that failed, with the
  // reason. Default: the installed update's program (restart_target.h) or
  // /proc/self/exe, with the same argv.
  std::function<Result<void>()> restart;
  // Which addresses a page may navigate to. Default: only the program's own
  // pages. Commands are judged by the page's address regardless.
  std::function<bool(std::string_view uri)> navigation_allowed;
  // Writes the pages' console messages to standard output (test builds).
  bool console_to_stdout = false;
  // Labels of windows, hidden at creation, whose webview and page are made
  // only when the window is first shown (saves a page nobody may open).
  std::set<std::string, std::less<>> pages_made_when_shown;
  // Extra script injected at document end into every page (test builds'
  // end-to-end probes); empty: none.
  std::string probe_script;
  // How the tray icon registers with the desktop's tray host.
  TrayRegistrationTiming tray_registration;
};

class GtkShell final : public Shell {
 public:
  // Opens the X11 display and prepares the web context. Fails with a text
  // when there is no X11 display. Main thread; once per process.
  static Result<std::unique_ptr<GtkShell>> create(const AppContext& context, ShellOptions options);
  ~GtkShell() override;

  // Installs the handler of the program's own commands (before run).
  void set_command_handler(CommandHandler handler);

  // Creates the configured windows in order, calls setup on the main
  // thread, then runs the event loop until exit(); returns the exit code.
  // A setup error is returned before the loop runs.
  Result<int> run(const std::function<Result<void>(GtkShell&)>& setup);

  // Shell
  void emit_all(std::string_view event, std::string payload_json) override;
  bool window_exists(std::string_view label) override;
  void post(std::function<void()> work) override;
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
  AutostartFacility& autostart() override;
  Result<std::filesystem::path> app_data_dir() override;
  void exit(int code) override;
  void restart() override;
  // The same, and when the new process could not be started, `failed` gets
  // the reason on the main thread (this process goes on).
  void restart(std::function<void(std::string reason)> failed);

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Routes GLib, GTK and WebKit diagnostics of this process into the log
// (warnings and worse) and drops the rest. Call before gtk_init.
void route_glib_logs();

}  // namespace selvane::shell::gtk
