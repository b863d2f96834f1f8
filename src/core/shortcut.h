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
  bool operator==(const Shortcut&) const = default;
};

}  // namespace selvane
