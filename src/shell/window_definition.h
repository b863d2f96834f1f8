#pragma once
// The definition of one window, as the shell creates it at start-up.
// Sizes are logical (device-independent) pixels.
#include <optional>
#include <string>
#include <vector>

namespace selvane::shell {

// The title a window gets when its definition names none; no frame or
// taskbar button shows it for the one window that uses it (the bar).
inline constexpr const char* kDefaultWindowTitle = "Selvane window";

struct WindowDefinition {
  std::string label;
  std::string page;  // path within the embedded assets, without the leading "/"
  std::string title = kDefaultWindowTitle;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool centered = false;
  bool create_at_startup = true;
  bool visible = true;
  bool resizable = true;
  bool maximizable = true, minimizable = true, closable = true;
  bool focus = true;       // takes the keyboard focus when created
  bool focusable = true;   // can take the keyboard focus at all
  bool transparent = false;
  bool decorations = true;
  bool shadow = true;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool maximized = false, fullscreen = false;
};

// "main", "bar" and "guide", in the order the shell creates them.
std::vector<WindowDefinition> window_definitions();

}  // namespace selvane::shell
