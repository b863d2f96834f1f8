#include "shell/bar_window.h"

#include <algorithm>
#include <cstdint>

#include "core/app_state.h"
#include "core/log.h"

namespace selvane {
namespace shell {

PhysicalPosition bar_default_position(const Monitor& monitor, PhysicalSize outer) {
  // 64-bit so that no monitor or window size can overflow the sums.
  std::int64_t x = std::int64_t{monitor.size.width} - outer.width - kBarRightMargin;
  std::int64_t y = std::int64_t{monitor.size.height} - outer.height - kBarBottomMargin;
  x = std::max<std::int64_t>(x, 0) + monitor.origin.x;
  y = std::max<std::int64_t>(y, 0) + monitor.origin.y;
  auto clamp32 = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
  };
  return {clamp32(x), clamp32(y)};
}

}  // namespace shell

namespace {
constexpr std::string_view kBar = "bar";
}

void show_bar(const App& app) {
  shell::Shell* sh = app.shell;
  if (!sh || !sh->window_exists(kBar)) return;

  std::optional<std::int32_t> bar_x, bar_y;
  if (app.state) {
    std::lock_guard lock(app.state->settings_lock);
    bar_x = app.state->settings.bar_x;
    bar_y = app.state->settings.bar_y;
  }

  if (bar_x && bar_y) {
    (void)sh->move_window(kBar, {*bar_x, *bar_y});
  } else if (auto monitor = sh->primary_monitor()) {
    if (auto outer = sh->outer_size(kBar))
      (void)sh->move_window(kBar, shell::bar_default_position(*monitor, *outer));
  }

  (void)sh->set_always_on_top(kBar, true);
  (void)sh->set_on_all_desktops(kBar, true);
  (void)sh->show_window(kBar);

  // X11 has no DWM border or corner attributes; the line stays so that the
  // log reads the same on every desktop.
  auto handle = sh->native_handle(kBar);
  if (!handle) return;
  logf("DWM border={} corner={} hwnd={:#x}", "Err(no DWM on X11)", "Err(no DWM on X11)", *handle);
}

void hide_bar(const App& app) {
  shell::Shell* sh = app.shell;
  if (!sh) return;
  // On the main thread the hide happens now, like show_bar's show, so a
  // show that follows it (two quick presses of the show/hide key) is never
  // undone by a hide still waiting in the main loop.
  if (sh->on_main_thread()) {
    (void)sh->hide_window(kBar);
    return;
  }
  sh->post([sh] { (void)sh->hide_window(kBar); });
}

}  // namespace selvane
