/*
 * Turns key-code names into keysyms and keycodes, and answers from a local copy of the server's
 * keymap which key and modifier bits a shortcut needs. load() fills that copy: core keysyms first,
 * then the modifier bits found through them, then one symbol list per XKB layout. Those lists
 * exist only if watch() succeeded earlier; otherwise the lookups use the core mapping.
 * take_event() keeps the active layout current between loads, and the lookups themselves never ask
 * the server.
 */
#include "platform/x11/keyboard_map.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <string>
#include <utility>

// xcb's XKB header names a member "explicit".
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include "core/shortcut.h"
#include "platform/x11/xcb_support.h"

namespace selvane::platform::x11 {
namespace {

// Names that keysym_for_code() can't compute. Letters, digits, numpad digits and F1 to F24 are
// worked out there by offset and have no entry here.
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

// The one or two digits that follow `prefix`, and nothing else: "F12" after "F" gives 12, while
// "F" alone, "F123" and "NumpadAdd" after "Numpad" give nullopt. The length limit keeps the result
// at 99 or less, so it can't overflow.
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

// Letters give the lowercase keysym, the one a key types unshifted: "KeyC" is XK_a + 2, XK_c.
// Names that fail the numeric forms, such as "NumpadAdd", fall through to the table.
std::uint32_t keysym_for_code(std::string_view code) {
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
    return XK_a + static_cast<std::uint32_t>(code[3] - 'A');
  // number_after() accepts two digits, so the bound is what stops "Digit10" from running past XK_9
  // into unrelated keysyms.
  if (auto n = number_after(code, "Digit"); n && *n <= 9) return XK_0 + static_cast<std::uint32_t>(*n);
  if (auto n = number_after(code, "Numpad"); n && *n <= 9) return XK_KP_0 + static_cast<std::uint32_t>(*n);
  // The function keysyms are consecutive, so "F5" is XK_F1 + 4. Zero must be refused, or the
  // offset would be negative.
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

KeyboardMap::KeyboardMap() = default;
KeyboardMap::~KeyboardMap() = default;

void KeyboardMap::ContextFree::operator()(xkb_context* c) const { xkb_context_unref(c); }

// Members are set only after the last step has succeeded. A failure at any point leaves xkb_ null,
// which is how the other methods know to keep to the core mapping.
bool KeyboardMap::watch(xcb_connection_t* c) {
  std::uint8_t event_base = 0;
  if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &event_base, nullptr))
    return false;
  std::int32_t device = xkb_x11_get_core_keyboard_device_id(c);
  if (device < 0) return false;
  // The keymap will be read from the server rather than built from files, so the context needs no
  // include paths.
  std::unique_ptr<xkb_context, ContextFree> context(xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES));
  if (!context) return false;
  // Once XKB is on, a new keymap comes as XKB's news rather than as the core
  // MappingNotify. Only a locked group is a switch of layout: a group held
  // with a key lasts for that key alone.
  constexpr std::uint16_t kEvents =
      XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY | XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
  constexpr std::uint16_t kMapParts =
      XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
      XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
      XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
  xcb_xkb_select_events_details_t details{};
  // In each pair the "affect" field names the details to change and the other gives their new
  // setting; the same bits in both switch them on.
  details.affectNewKeyboard = details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
  details.affectState = details.stateDetails = XCB_XKB_STATE_PART_GROUP_LOCK;
  // The checked request waits for the server's verdict, so a refusal is known here, before
  // anything is stored.
  XcbPtr<xcb_generic_error_t> error{xcb_request_check(
      c, xcb_xkb_select_events_aux_checked(c, static_cast<xcb_xkb_device_spec_t>(device), kEvents, 0, 0, kMapParts,
                                           kMapParts, &details))};
  if (error) return false;
  xkb_ = std::move(context);
  device_ = device;
  xkb_event_ = event_base;
  return true;
}

// The order matters: mask_of() looks modifiers up in keysyms_, so the keysyms must be in place
// first. Old values are cleared before each request, so a failed reply leaves empty data, not
// stale data from the previous keymap.
void KeyboardMap::load(xcb_connection_t* c) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  min_keycode_ = setup->min_keycode;
  // Keycodes start at 8 or above, so the widest range, 8 to 255, is 248 keys and fits the byte.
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
    // Some keymaps bind Meta rather than Alt to a modifier, and some only the right Super key; the
    // second lookups cover those.
    if (!alt_) alt_ = mask_of(XK_Meta_L, modmap, per_mod);
    super_ = mask_of(XK_Super_L, modmap, per_mod);
    if (!super_) super_ = mask_of(XK_Super_R, modmap, per_mod);
    num_lock_ = mask_of(XK_Num_Lock, modmap, per_mod);
  }
  load_layouts(c);
}

// Leaves layouts_ empty when XKB is off or the keymap can't be read, which sends keycode_for() to
// the core mapping.
void KeyboardMap::load_layouts(xcb_connection_t* c) {
  layouts_.clear();
  active_ = 0;
  if (!xkb_) return;
  xkb_keymap* keymap = xkb_x11_keymap_new_from_device(xkb_.get(), c, device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return;
  layouts_.resize(xkb_keymap_num_layouts(keymap));
  // X keycodes are one byte while xkbcommon's are wider; the 255 limit keeps the cast to
  // xcb_keycode_t from wrapping.
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap) && key <= 255; ++key)
    for (xkb_layout_index_t layout = 0; layout < layouts_.size(); ++layout) {
      // A key with fewer layouts than the keymap stands in all of them.
      xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, key, layout);
      for (xkb_level_index_t level = 0; level < levels; ++level) {
        const xkb_keysym_t* syms = nullptr;
        // A level may hold no keysym or several. Each becomes a Symbol of its own, so a key can be
        // found by any of them.
        int n = xkb_keymap_key_get_syms_by_level(keymap, key, layout, level, &syms);
        for (int i = 0; i < n; ++i)
          layouts_[layout].push_back(Symbol{level, static_cast<xcb_keycode_t>(key), syms[i]});
      }
    }
  // The symbols were copied by value, so nothing refers to the keymap any more.
  xkb_keymap_unref(keymap);
  // Plain levels first: a key that types the keysym unshifted wins.
  for (auto& symbols : layouts_) std::sort(symbols.begin(), symbols.end());
  // Events report only later switches, so the layout already locked has to be asked for. If the
  // reply fails, the first layout counts as active.
  XcbPtr<xcb_xkb_get_state_reply_t> state(
      xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, static_cast<xcb_xkb_device_spec_t>(device_)), nullptr));
  if (state) active_ = state->lockedGroup;
}

KeyboardMap::Change KeyboardMap::take_event(const xcb_generic_event_t& ev) {
  // The 0x7f mask drops the bit that marks events sent by another client. The xkb_ test also
  // matters for errors: they have response type 0, which would equal xkb_event_ before a
  // successful watch().
  if (!xkb_ || (ev.response_type & 0x7f) != xkb_event_) return Change::kNone;
  // Every XKB event carries its kind in the second byte.
  switch (ev.pad0) {
    case XCB_XKB_NEW_KEYBOARD_NOTIFY:
    case XCB_XKB_MAP_NOTIFY:
      return Change::kKeymap;
    case XCB_XKB_STATE_NOTIFY: {
      const auto& state = reinterpret_cast<const xcb_xkb_state_notify_event_t&>(ev);
      // A notification that repeats the known group is no change, so the caller isn't told of a
      // switch that didn't happen.
      if (state.lockedGroup == active_) return Change::kNone;
      active_ = state.lockedGroup;
      return Change::kActiveLayout;
    }
    default:
      return Change::kNone;
  }
}

xcb_keycode_t KeyboardMap::keycode_for(std::uint32_t keysym) const {
  // 0 also fills the unused slots of the core mapping, so searching for it would match some
  // arbitrary key.
  if (keysym == 0) return 0;
  if (layouts_.empty()) return core_keycode_for(keysym);
  // The active layout, else the first that has the keysym: a Cyrillic or
  // Greek layout lacks the Latin letters, which are then where the Latin
  // layout of the keymap puts them.
  auto find = [&](std::size_t layout) -> xcb_keycode_t {
    // The list is sorted by level, then keycode, so the first match is the plainest level, and the
    // lowest keycode within it.
    for (const Symbol& s : layouts_[layout])
      if (s.keysym == keysym) return s.keycode;
    return 0;
  };
  // Keeps the index in range whatever group was reported: with 2 layouts, group 3 reads layout 1.
  // The empty check above rules out a division by zero.
  std::size_t active = active_ % layouts_.size();
  if (xcb_keycode_t key = find(active)) return key;
  for (std::size_t layout = 0; layout < layouts_.size(); ++layout)
    if (layout != active)
      if (xcb_keycode_t key = find(layout)) return key;
  return 0;
}

// keysyms_ holds one row of per_keycode_ entries per key. With min_keycode_ 8 and 7 entries a row,
// keycode 38 starts at index 210.
xcb_keycode_t KeyboardMap::core_keycode_for(std::uint32_t keysym) const {
  if (per_keycode_ == 0) return 0;
  // Prefer a key whose plain level gives the keysym, then any level.
  for (int level = 0; level < per_keycode_; ++level)
    for (std::size_t k = 0; k * per_keycode_ + level < keysyms_.size(); ++k)
      if (keysyms_[k * per_keycode_ + level] == keysym) return static_cast<xcb_keycode_t>(min_keycode_ + k);
  return 0;
}

// A German layout shows the difference: "KeyZ" that follows the layout finds the key typing z,
// keycode 29, while by place it is 52. Names without a place, such as "F5", go by keysym either
// way.
xcb_keycode_t KeyboardMap::keycode_for(const Shortcut& shortcut) const {
  xcb_keycode_t place = shortcut.follows_layout ? 0 : keycode_of_place(shortcut.key);
  if (place == 0) return keycode_for(keysym_for_code(shortcut.key));
  // The place must be a key of this keyboard that types something.
  if (place < min_keycode_ || per_keycode_ == 0) return 0;
  // The core mapping is consulted here even when XKB is on. A place beyond the last key starts
  // past the end of keysyms_, so the loop finds nothing and the result is 0.
  std::size_t first = static_cast<std::size_t>(place - min_keycode_) * static_cast<std::size_t>(per_keycode_);
  for (std::size_t i = first; i < first + static_cast<std::size_t>(per_keycode_) && i < keysyms_.size(); ++i)
    if (keysyms_[i] != 0) return place;
  return 0;
}

// modmap has eight rows of per_mod keycodes, one row per modifier bit. If keycode 64 carries Alt_L
// and sits in row 3, the result is 1 << 3, or 8, the Mod1 bit. The first modifier that matches
// wins, so at most one bit is returned.
std::uint16_t KeyboardMap::mask_of(std::uint32_t keysym, const std::vector<xcb_keycode_t>& modmap,
                                   int per_mod) const {
  // Only Mod1..Mod5 (indexes 3..7) are looked at: Shift, Lock and Control
  // have fixed meanings.
  for (int mod = 3; mod < 8; ++mod)
    for (int i = 0; i < per_mod; ++i) {
      xcb_keycode_t code = modmap[static_cast<std::size_t>(mod * per_mod + i)];
      // Rows shorter than per_mod are padded with 0, which is no key.
      if (code == 0) continue;
      for (int level = 0; level < per_keycode_; ++level) {
        std::size_t at = static_cast<std::size_t>(code - min_keycode_) * per_keycode_ + level;
        if (at < keysyms_.size() && keysyms_[at] == keysym) return static_cast<std::uint16_t>(1u << mod);
      }
    }
  return 0;
}

// Control and Shift have fixed bits; Alt and Super use whatever load() found. A modifier with no
// bit adds nothing to the mask, so Alt+V would look like a bare V; `missing` is how a caller can
// tell them apart.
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
