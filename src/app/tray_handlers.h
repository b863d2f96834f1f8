#pragma once
// The tray icon, its menu and the settings window's close handler.
// Everything here runs on the main thread.
#include "core/app.h"
#include "shell/shell.h"
#include "shell/tray.h"

namespace selvane::app {

inline constexpr const char* kTrayId = "selvane-tray";
inline constexpr const char* kTrayTooltip = "Selvane — hold your hotkey to dictate";

// "quit": exit with code 0; "settings": show the settings window.
void on_tray_menu(const App& app, const std::string& item_id);
// A left-button click shows the settings window; nothing else does.
void on_tray_click(const App& app, const shell::TrayClick& click);
// Closing "main" hides it instead, or minimises it while no tray host
// shows the icon.
void on_main_window_event(const App& app, shell::WindowEvent& event);
// The tray host went away: a hidden "main" is shown again, minimised, so
// the program stays reachable without the icon.
void on_tray_host_lost(const App& app);

// The tray icon with its menu "Settings", "Quit Selvane".
shell::TrayDescription tray_spec(const App& app, const shell::IconRgba& icon);

}  // namespace selvane::app
