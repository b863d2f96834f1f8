#pragma once
// Physical key-code names ("KeyM", "F5", "NumpadAdd") to X keysyms, and the
// display's current keyboard mapping: keysym to keycode, and which modifier
// bits stand for Alt, Super and Num Lock.
//
// Threads: a KeyboardMap belongs to the thread that uses its connection.
#include <xcb/xcb.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/shortcut.h"

namespace selvane::platform::x11 {

// 0 when the name is not one the accelerator parser produces.
std::uint32_t keysym_for_code(std::string_view code);

// The X keycode of the place a key-code name stands for ("KeyJ" -> 44), for
// the keys a layout gives other characters: letters, digits and punctuation
// of the main block. These keycodes are the same under every layout and in
// both keycode sets X servers use (evdev and the older xfree86). 0 for any
// other name: those keys carry the same symbol on every layout and are found
// by it.
xcb_keycode_t keycode_of_place(std::string_view code);

class KeyboardMap {
 public:
  // Reads the mapping from the server.
  void load(xcb_connection_t* c);

  // 0 when no key of this keyboard produces the keysym.
  xcb_keycode_t keycode_for(std::uint32_t keysym) const;
  // The key a shortcut fires on with the layout in use: the key typing its
  // character when it follows the layout, else the key at its place. 0 when
  // this keyboard has no such key.
  xcb_keycode_t keycode_for(const Shortcut& shortcut) const;
  // The X modifier mask for a selvane::modifier bitmask; 0 in `missing` for
  // every modifier the keyboard lacks.
  std::uint16_t x_modifiers(unsigned modifiers, bool* missing = nullptr) const;
  std::uint16_t num_lock_mask() const { return num_lock_; }
  std::uint16_t alt_mask() const { return alt_; }
  std::uint16_t super_mask() const { return super_; }

 private:
  std::uint16_t mask_of(std::uint32_t keysym, const std::vector<xcb_keycode_t>& modmap, int per_mod) const;

  xcb_keycode_t min_keycode_ = 0;
  int per_keycode_ = 0;
  std::vector<std::uint32_t> keysyms_;
  std::uint16_t alt_ = 0, super_ = 0, num_lock_ = 0;
};

}  // namespace selvane::platform::x11
