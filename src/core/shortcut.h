#pragma once
// A global key combination as registered with the global-shortcut facility.
// The hotkeys area parses accelerator texts into it.
#include <string>

namespace selvane {

namespace modifier {
inline constexpr unsigned kCtrl = 1;
inline constexpr unsigned kShift = 2;
inline constexpr unsigned kAlt = 4;
inline constexpr unsigned kSuper = 8;
}  // namespace modifier

struct Shortcut {
  unsigned modifiers = 0;  // bitmask of modifier::k*
  std::string key;         // canonical physical key-code name, e.g. "KeyM"
  // The text named the key by the character it types ("M") rather than by
  // its place on the keyboard ("KeyM"): it is found on the layout in use.
  bool follows_layout = false;

  // The same combination whichever way its key was named: "Ctrl+M" and
  // "Ctrl+KeyM" are one key on the usual layout, so the two hotkeys must not
  // be given them both.
  bool operator==(const Shortcut& other) const { return modifiers == other.modifiers && key == other.key; }
};

}  // namespace selvane
