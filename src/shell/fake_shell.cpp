/*
 * Plays the shell in memory for tests. Operations that change a window go through window_op, which
 * records the call and then either fails on demand or changes the window's flags. Posted work
 * waits in a queue that run_posted empties on the thread that calls it, and broadcasts are both
 * recorded and noted in current_state_, from which listen_late answers. The mutex is not
 * recursive, so code that runs while it is held, such as a change given to window_op, must not
 * call a method that locks it.
 */
#include "shell/fake_shell.h"

#include <fmt/format.h>

namespace selvane::shell {

FakeShell::FakeShell() {
  windows["main"].visible = true;
  // Naming the label is enough to create the window with its default flags, hidden.
  windows["bar"];
  windows["guide"];
}

void FakeShell::emit_all(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex);
  // Noted before the push below moves the payload away. Both happen under one lock, so the payload
  // kept is that of the last recorded event of its kind, even when several threads emit.
  current_state_.note_broadcast(event, payload_json);
  emitted.push_back({std::string(event), std::move(payload_json)});
}

std::optional<std::string> FakeShell::listen_late(std::string_view event) {
  std::lock_guard lock(mutex);
  return current_state_.for_new_listener(event);
}

bool FakeShell::window_exists(std::string_view label) {
  std::lock_guard lock(mutex);
  return windows.find(label) != windows.end();
}

void FakeShell::post(std::function<void()> work) {
  std::lock_guard lock(mutex);
  posted_.push_back(std::move(work));
}

// Needs no lock: main_thread_ is set at construction and not changed afterwards.
bool FakeShell::on_main_thread() { return std::this_thread::get_id() == main_thread_; }

void FakeShell::run_posted() {
  for (;;) {
    // Each piece of work is taken out under the lock and run after its release, so it may call the
    // shell or post more. Work posted meanwhile runs in this same call, in order; work that always
    // posts itself again would keep the loop from ending.
    std::function<void()> work;
    {
      std::lock_guard lock(mutex);
      if (posted_.empty()) return;
      work = std::move(posted_.front());
      posted_.pop_front();
    }
    work();
  }
}

Result<void> FakeShell::window_op(std::string_view op, std::string_view label,
                                  const std::function<void(FakeWindow&)>& change) {
  std::lock_guard lock(mutex);
  // Recorded before the checks, so a failed call shows up in calls as well. A missing window is
  // reported ahead of a failure asked for through failing.
  calls.push_back(fmt::format("{} {}", op, label));
  auto it = windows.find(label);
  if (it == windows.end()) return fail(fmt::format("window not found: {}", label));
  if (failing.count(std::string(op))) return fail(fmt::format("{} failed", op));
  change(it->second);
  return {};
}

Result<void> FakeShell::show_window(std::string_view label) {
  return window_op("show_window", label, [](FakeWindow& w) { w.visible = true; });
}
Result<void> FakeShell::hide_window(std::string_view label) {
  return window_op("hide_window", label, [](FakeWindow& w) { w.visible = false; });
}
// Goes round window_op: the query is not recorded in calls, and failing has no effect on it.
Result<bool> FakeShell::window_visible(std::string_view label) {
  std::lock_guard lock(mutex);
  auto it = windows.find(label);
  if (it == windows.end()) return fail(fmt::format("window not found: {}", label));
  return it->second.visible;
}

Result<void> FakeShell::unminimize_window(std::string_view label) {
  return window_op("unminimize_window", label, [](FakeWindow& w) { w.minimized = false; });
}
Result<void> FakeShell::minimize_window(std::string_view label) {
  return window_op("minimize_window", label, [](FakeWindow& w) { w.minimized = true; });
}
Result<void> FakeShell::focus_window(std::string_view label) {
  return window_op("focus_window", label, [](FakeWindow& w) { w.focused = true; });
}
Result<void> FakeShell::set_always_on_top(std::string_view label, bool on) {
  return window_op("set_always_on_top", label, [on](FakeWindow& w) { w.always_on_top = on; });
}
Result<void> FakeShell::set_on_all_desktops(std::string_view label, bool on) {
  return window_op("set_on_all_desktops", label, [on](FakeWindow& w) { w.all_desktops = on; });
}
Result<void> FakeShell::make_non_activating(std::string_view label) {
  return window_op("make_non_activating", label, [](FakeWindow& w) { w.non_activating = true; });
}
Result<void> FakeShell::move_window(std::string_view label, PhysicalPosition pos) {
  return window_op(fmt::format("move_window"), label, [pos](FakeWindow& w) { w.position = pos; });
}

Result<PhysicalSize> FakeShell::outer_size(std::string_view label) {
  std::lock_guard lock(mutex);
  auto it = windows.find(label);
  if (it == windows.end()) return fail(fmt::format("window not found: {}", label));
  if (outer_size_fails) return fail("outer_size failed");
  return it->second.outer;
}

Result<std::uint64_t> FakeShell::native_handle(std::string_view label) {
  std::lock_guard lock(mutex);
  auto it = windows.find(label);
  if (it == windows.end()) return fail(fmt::format("window not found: {}", label));
  if (native_handle_fails) return fail("no native handle");
  return 0x4200001;
}

std::optional<Monitor> FakeShell::primary_monitor() {
  std::lock_guard lock(mutex);
  return monitor;
}

// A second handler for the same label replaces the first. The window need not exist yet.
void FakeShell::on_window_event(std::string_view label, WindowEventHandler handler) {
  std::lock_guard lock(mutex);
  handlers_[std::string(label)] = std::move(handler);
}

void FakeShell::send_window_event(const std::string& label, WindowEvent event) {
  WindowEventHandler handler;
  {
    std::lock_guard lock(mutex);
    // Copied, so that the handler can run without the lock and stays alive even if it removes its
    // own window, which erases the stored one.
    if (auto it = handlers_.find(label); it != handlers_.end()) handler = it->second;
  }
  if (handler) handler(event);
  // Looked at only after the handler has run, so that its veto counts. remove_window takes the
  // lock itself, which is why the block above has released it by now.
  if (event.kind == WindowEventKind::CloseRequested && !event.prevent_close) remove_window(label);
}

Result<void> FakeShell::set_tray(TrayDescription spec) {
  std::lock_guard lock(mutex);
  // On this failure an earlier tray description stays in place.
  if (!tray_error.empty()) return fail(tray_error);
  tray = std::move(spec);
  return {};
}

bool FakeShell::tray_host_present() {
  std::lock_guard lock(mutex);
  return tray_host;
}

Result<void> FakeShell::open_url(std::string_view url) {
  // A refused address returns here and never reaches opened_urls.
  if (auto allowed = check_url_scope(permissions_, url); !allowed) return allowed;
  std::lock_guard lock(mutex);
  opened_urls.emplace_back(url);
  return {};
}

Result<std::filesystem::path> FakeShell::app_data_dir() {
  std::lock_guard lock(mutex);
  if (!data_dir_error.empty()) return fail(data_dir_error);
  return data_dir;
}

// Only notes the code and returns, so the caller runs on; a later call overwrites the code.
void FakeShell::exit(int code) {
  std::lock_guard lock(mutex);
  exit_code = code;
}

void FakeShell::restart() {
  std::lock_guard lock(mutex);
  ++restarts;
}

void FakeShell::add_window(const std::string& label) {
  std::lock_guard lock(mutex);
  // Leaves a window that already exists as it is, flags included.
  windows[label];
}

void FakeShell::remove_window(const std::string& label) {
  std::lock_guard lock(mutex);
  windows.erase(label);
  // The handler goes with the window, so one added later under the same label starts without any.
  handlers_.erase(label);
}

}  // namespace selvane::shell
