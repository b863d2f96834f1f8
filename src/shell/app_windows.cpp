/*
 * Brings the settings window or the guide to the user through the shell, in the order show,
 * unminimize, focus; a null shell is treated just like a window that does not exist.
 */
#include "shell/app_windows.h"

#include "shell/shell.h"

namespace selvane {

void show_main_window(const App& app) {
  shell::Shell* sh = app.shell;
  if (!sh || !sh->window_exists("main")) return;
  (void)sh->show_window("main");
  (void)sh->unminimize_window("main");
  (void)sh->focus_window("main");
}

Result<void> open_guide(const App& app) {
  shell::Shell* sh = app.shell;
  if (!sh || !sh->window_exists("guide")) return fail("guide window missing");
  if (auto shown = sh->show_window("guide"); !shown) return fail(shown.error());
  (void)sh->unminimize_window("guide");
  (void)sh->focus_window("guide");
  return {};
}

}  // namespace selvane
