#include "platform/x11/keyboard_map.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <string>
#include <utility>

#include "core/shortcut.h"
#include "platform/x11/xcb_support.h"

namespace selvane::platform::x11 {
namespace {

constexpr std::pair<std::string_view, std::uint32_t> kNamed[] = {
    {"Quote", XK_apostrophe}, {"Comma", XK_comma}, {"Minus", XK_minus},
    {"Period", XK_period}, {"Slash", XK_slash}, {"Semicolon", XK_semicolon},
    {"Equal", XK_equal}, {"BracketLeft", XK_bracketleft}, {"Backslash", XK_backslash},
    {"BracketRight", XK_bracketright}, {"Backquote", XK_grave},
    {"Backspace", XK_BackSpace}, {"CapsLock", XK_Caps_Lock}, {"Enter", XK_Return},
    {"Space", XK_space}, {"Tab", XK_Tab}, {"Delete", XK_Delete}, {"End", XK_End},
    {"Home", XK_Home}, {"Insert", XK_Insert}, {"PageUp", XK_Page_Up},
    {"PageDown", XK_Page_Down}, {"PrintScreen", XK_Print}, {"ScrollLock", XK_Scroll_Lock},
    {"Pause", XK_Pause}, {"Escape", XK_Escape},
    {"ArrowUp", XK_Up}, {"ArrowDown", XK_Down}, {"ArrowLeft", XK_Left}, {"ArrowRight", XK_Right},
    {"NumLock", XK_Num_Lock}, {"NumpadAdd", XK_KP_Add}, {"NumpadDecimal", XK_KP_Decimal},
    {"NumpadDivide", XK_KP_Divide}, {"NumpadEnter", XK_KP_Enter}, {"NumpadEqual", XK_KP_Equal},
    {"NumpadMultiply", XK_KP_Multiply}, {"NumpadSubtract", XK_KP_Subtract},
    {"AudioVolumeUp", XF86XK_AudioRaiseVolume}, {"AudioVolumeDown", XF86XK_AudioLowerVolume},
    {"AudioVolumeMute", XF86XK_AudioMute}, {"MediaPlay", XF86XK_AudioPlay},
    {"MediaPause", XF86XK_AudioPause}, {"MediaPlayPause", XF86XK_AudioPlay},
    {"MediaStop", XF86XK_AudioStop}, {"MediaTrackNext", XF86XK_AudioNext},
    {"MediaTrackPrevious", XF86XK_AudioPrev},
};

// Keycode = evdev scan code + 8. Digit1..Digit0 run 10..19, the rows of
// letters start at 24 (Q), 38 (A) and 52 (Z).
constexpr std::pair<std::string_view, xcb_keycode_t> kPlaces[] = {
    {"Backquote", 49}, {"Digit1", 10}, {"Digit2", 11}, {"Digit3", 12}, {"Digit4", 13},
    {"Digit5", 14}, {"Digit6", 15}, {"Digit7", 16}, {"Digit8", 17}, {"Digit9", 18},
    {"Digit0", 19}, {"Minus", 20}, {"Equal", 21},
    {"KeyQ", 24}, {"KeyW", 25}, {"KeyE", 26}, {"KeyR", 27}, {"KeyT", 28}, {"KeyY", 29},
    {"KeyU", 30}, {"KeyI", 31}, {"KeyO", 32}, {"KeyP", 33}, {"BracketLeft", 34},
    {"BracketRight", 35},
    {"KeyA", 38}, {"KeyS", 39}, {"KeyD", 40}, {"KeyF", 41}, {"KeyG", 42}, {"KeyH", 43},
    {"KeyJ", 44}, {"KeyK", 45}, {"KeyL", 46}, {"Semicolon", 47}, {"Quote", 48},
    {"Backslash", 51},
    {"KeyZ", 52}, {"KeyX", 53}, {"KeyC", 54}, {"KeyV", 55}, {"KeyB", 56}, {"KeyN", 57},
    {"KeyM", 58}, {"Comma", 59}, {"Period", 60}, {"Slash", 61},
};

std::optional<int> number_after(std::string_view code, std::string_view prefix) {
  if (!code.starts_with(prefix) || code.size() == prefix.size() || code.size() > prefix.size() + 2)
    return std::nullopt;
  int n = 0;
  for (char c : code.substr(prefix.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

std::uint32_t keysym_for_code(std::string_view code) {
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
    return XK_a + static_cast<std::uint32_t>(code[3] - 'A');
  if (auto n = number_after(code, "Digit"); n && *n <= 9) return XK_0 + static_cast<std::uint32_t>(*n);
  if (auto n = number_after(code, "Numpad"); n && *n <= 9) return XK_KP_0 + static_cast<std::uint32_t>(*n);
  if (auto n = number_after(code, "F"); n && *n >= 1 && *n <= 24) return XK_F1 + static_cast<std::uint32_t>(*n - 1);
  for (const auto& [name, keysym] : kNamed)
    if (name == code) return keysym;
  return 0;
}

xcb_keycode_t keycode_of_place(std::string_view code) {
  for (const auto& [name, keycode] : kPlaces)
    if (name == code) return keycode;
  return 0;
}

void KeyboardMap::load(xcb_connection_t* c) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  min_keycode_ = setup->min_keycode;
  std::uint8_t count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  keysyms_.clear();
  per_keycode_ = 0;
  XcbPtr<xcb_get_keyboard_mapping_reply_t> km(
      xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, min_keycode_, count), nullptr));
  if (km) {
    per_keycode_ = km->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(km.get());
    keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(km.get()));
  }
  alt_ = super_ = num_lock_ = 0;
  XcbPtr<xcb_get_modifier_mapping_reply_t> mm(
      xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
  if (mm) {
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mm.get());
    std::vector<xcb_keycode_t> modmap(codes, codes + xcb_get_modifier_mapping_keycodes_length(mm.get()));
    int per_mod = mm->keycodes_per_modifier;
    alt_ = mask_of(XK_Alt_L, modmap, per_mod);
    if (!alt_) alt_ = mask_of(XK_Meta_L, modmap, per_mod);
    super_ = mask_of(XK_Super_L, modmap, per_mod);
    if (!super_) super_ = mask_of(XK_Super_R, modmap, per_mod);
    num_lock_ = mask_of(XK_Num_Lock, modmap, per_mod);
  }
}

xcb_keycode_t KeyboardMap::keycode_for(std::uint32_t keysym) const {
  if (keysym == 0 || per_keycode_ == 0) return 0;
  // Prefer a key whose plain level gives the keysym, then any level.
  for (int level = 0; level < per_keycode_; ++level)
    for (std::size_t k = 0; k * per_keycode_ + level < keysyms_.size(); ++k)
      if (keysyms_[k * per_keycode_ + level] == keysym) return static_cast<xcb_keycode_t>(min_keycode_ + k);
  return 0;
}

xcb_keycode_t KeyboardMap::keycode_for(const Shortcut& shortcut) const {
  xcb_keycode_t place = shortcut.follows_layout ? 0 : keycode_of_place(shortcut.key);
  if (place == 0) return keycode_for(keysym_for_code(shortcut.key));
  // The place must be a key of this keyboard that types something.
  if (place < min_keycode_ || per_keycode_ == 0) return 0;
  std::size_t first = static_cast<std::size_t>(place - min_keycode_) * static_cast<std::size_t>(per_keycode_);
  for (std::size_t i = first; i < first + static_cast<std::size_t>(per_keycode_) && i < keysyms_.size(); ++i)
    if (keysyms_[i] != 0) return place;
  return 0;
}

std::uint16_t KeyboardMap::mask_of(std::uint32_t keysym, const std::vector<xcb_keycode_t>& modmap,
                                   int per_mod) const {
  // Only Mod1..Mod5 (indexes 3..7) are looked at: Shift, Lock and Control
  // have fixed meanings.
  for (int mod = 3; mod < 8; ++mod)
    for (int i = 0; i < per_mod; ++i) {
      xcb_keycode_t code = modmap[static_cast<std::size_t>(mod * per_mod + i)];
      if (code == 0) continue;
      for (int level = 0; level < per_keycode_; ++level) {
        std::size_t at = static_cast<std::size_t>(code - min_keycode_) * per_keycode_ + level;
        if (at < keysyms_.size() && keysyms_[at] == keysym) return static_cast<std::uint16_t>(1u << mod);
      }
    }
  return 0;
}

std::uint16_t KeyboardMap::x_modifiers(unsigned modifiers, bool* missing) const {
  std::uint16_t mask = 0;
  bool lacks = false;
  if (modifiers & modifier::kCtrl) mask |= XCB_MOD_MASK_CONTROL;
  if (modifiers & modifier::kShift) mask |= XCB_MOD_MASK_SHIFT;
  if (modifiers & modifier::kAlt) {
    mask |= alt_;
    lacks |= alt_ == 0;
  }
  if (modifiers & modifier::kSuper) {
    mask |= super_;
    lacks |= super_ == 0;
  }
  if (missing) *missing = lacks;
  return mask;
}

}  // namespace selvane::platform::x11
