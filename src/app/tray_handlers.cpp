#include "app/tray_handlers.h"

#include "core/log.h"
#include "shell/app_windows.h"

namespace selvane::app {

void on_tray_menu(const App& app, const std::string& item_id) {
  if (item_id == "quit") {
    if (app.shell) app.shell->exit(0);
  } else if (item_id == "settings") {
    show_main_window(app);
  }
}

void on_tray_click(const App& app, const shell::TrayClick& click) {
  if (click.kind == shell::TrayClickKind::Click && click.button == shell::MouseButton::Left)
    show_main_window(app);
}

void on_main_window_event(const App& app, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::CloseRequested) return;
  event.prevent_close = true;
  if (!app.shell) return;
  // Without a tray host a hidden window could not be brought back: it is
  // minimised instead, so the taskbar or the window list still reach it.
  if (app.shell->tray_host_present()) (void)app.shell->hide_window("main");
  else (void)app.shell->minimize_window("main");
}

void on_tray_host_lost(const App& app) {
  shell::Shell* sh = app.shell;
  if (!sh || !sh->window_exists("main")) return;
  auto visible = sh->window_visible("main");
  if (!visible || *visible) return;
  log_line("settings window shown again, minimised, as no tray icon can bring it back");
  // Iconified first, so it is mapped minimised rather than raised.
  (void)sh->minimize_window("main");
  (void)sh->show_window("main");
}

shell::TrayDescription tray_spec(const App& app, const shell::IconRgba& icon) {
  shell::TrayDescription spec;
  spec.id = kTrayId;
  spec.icon = icon;
  spec.tooltip = kTrayTooltip;
  spec.menu = {{"settings", "Settings", true}, {"quit", "Quit Selvane", true}};
  spec.menu_on_left_click = false;
  spec.on_menu = [app](const std::string& id) { on_tray_menu(app, id); };
  spec.on_click = [app](const shell::TrayClick& click) { on_tray_click(app, click); };
  spec.on_host_lost = [app] { on_tray_host_lost(app); };
  return spec;
}

}  // namespace selvane::app
