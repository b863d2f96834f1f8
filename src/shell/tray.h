#pragma once
// What the tray icon shows and where its events go. Plain data; the shell
// calls the handlers on its main thread.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace selvane::shell {

struct TrayMenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
};

enum class TrayClickKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayClick {
  TrayClickKind kind = TrayClickKind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

inline constexpr int kIconSide = 32;
// 32 x 32 pixels, 8-bit RGBA, rows top to bottom.
using IconRgba = std::array<std::uint8_t, kIconSide * kIconSide * 4>;

struct TrayDescription {
  std::string id;
  IconRgba icon{};
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  // Whether a left click opens the menu (otherwise only the right button
  // does, and a left click is an icon event).
  bool menu_on_left_click = false;
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(const TrayClick&)> on_click;
  // The tray host that showed the icon went away (the icon is no longer
  // shown anywhere). Optional.
  std::function<void()> on_host_lost;
};

}  // namespace selvane::shell
