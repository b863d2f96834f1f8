#pragma once
// Physical key-code names ("KeyM", "F5", "NumpadAdd") to X keysyms, and the
// display's current keyboard: which key types a keysym under the layout in
// use, and which modifier bits stand for Alt, Super and Num Lock.
//
// A keymap may hold several layouts (XKB groups, "setxkbmap us,fr"); the
// desktop's layout switcher changes the active one without a new keymap.
// With XKB the layouts are read one by one and the active one is followed;
// without it only the core mapping is known.
//
// Threads: a KeyboardMap belongs to the thread that uses its connection.
#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/shortcut.h"

struct xkb_context;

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
  KeyboardMap();
  ~KeyboardMap();
  KeyboardMap(const KeyboardMap&) = delete;
  KeyboardMap& operator=(const KeyboardMap&) = delete;

  // Turns XKB on for the connection and asks for its news of the keyboard:
  // a new keymap and a switch of the active layout. Call once, before
  // load(). False when the display has no XKB; the core MappingNotify
  // then tells of new keymaps, and the first layout is the one used.
  bool watch(xcb_connection_t* c);
  // Reads the keyboard from the server.
  void load(xcb_connection_t* c);

  enum class Change { kNone, kKeymap, kActiveLayout };
  // What an event says of the keyboard: kKeymap when it must be load()ed
  // again; kActiveLayout when another layout is active now, which this map
  // already follows.
  Change take_event(const xcb_generic_event_t& ev);

  // 0 when no key of this keyboard produces the keysym. The active layout
  // is searched first, then the others in their order.
  xcb_keycode_t keycode_for(std::uint32_t keysym) const;
  // The key a shortcut fires on now: the key typing its character when it
  // follows the layout, else the key at its place. 0 when this keyboard has
  // no such key.
  xcb_keycode_t keycode_for(const Shortcut& shortcut) const;
  // The X modifier mask for a selvane::modifier bitmask; 0 in `missing` for
  // every modifier the keyboard lacks.
  std::uint16_t x_modifiers(unsigned modifiers, bool* missing = nullptr) const;
  std::uint16_t num_lock_mask() const { return num_lock_; }
  std::uint16_t alt_mask() const { return alt_; }
  std::uint16_t super_mask() const { return super_; }

 private:
  // One keysym a key gives at one level of one layout.
  struct Symbol {
    std::uint32_t level;
    xcb_keycode_t keycode;
    std::uint32_t keysym;
    auto operator<=>(const Symbol&) const = default;
  };

  void load_layouts(xcb_connection_t* c);
  xcb_keycode_t core_keycode_for(std::uint32_t keysym) const;
  std::uint16_t mask_of(std::uint32_t keysym, const std::vector<xcb_keycode_t>& modmap, int per_mod) const;

  // The core mapping: modifier bits, and every key when XKB is missing.
  xcb_keycode_t min_keycode_ = 0;
  int per_keycode_ = 0;
  std::vector<std::uint32_t> keysyms_;
  std::uint16_t alt_ = 0, super_ = 0, num_lock_ = 0;

  // XKB: each layout's symbols, plain levels first; the active layout.
  struct ContextFree {
    void operator()(xkb_context* c) const;
  };
  std::unique_ptr<xkb_context, ContextFree> xkb_;
  std::int32_t device_ = -1;
  std::uint8_t xkb_event_ = 0;
  std::vector<std::vector<Symbol>> layouts_;
  std::uint32_t active_ = 0;
};

}  // namespace selvane::platform::x11
