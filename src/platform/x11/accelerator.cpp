/*
 * Turns a shortcut text such as "Ctrl+Shift+A" into a Shortcut: modifier bits, one canonical key
 * name, and whether that key follows the keyboard layout. parse_accelerator cuts the text at each
 * "+" from left to right, trims and upper-cases the piece, and tries it first as a modifier and
 * then as a key. The lookups compare with upper-case spellings alone, so a token has to pass
 * through upper() before it reaches them. Errors quote the trimmed token as the person wrote it,
 * not its upper-cased form.
 */
#include "platform/accelerator.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "core/shown_value.h"

namespace selvane::platform {
namespace {

// Returns a view into the caller's text, without a copy, so the result lives no longer than that
// text. Text made of blanks alone comes back empty.
std::string_view trim(std::string_view s) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Changes ASCII letters only, independent of the locale; other bytes, such as those of a UTF-8
// sequence, pass through as they are.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::optional<unsigned> modifier_of(std::string_view t) {
  if (t == "ALT" || t == "OPTION") return modifier::kAlt;
  if (t == "CTRL" || t == "CONTROL") return modifier::kCtrl;
  if (t == "SHIFT") return modifier::kShift;
  if (t == "SUPER" || t == "CMD" || t == "COMMAND") return modifier::kSuper;
  // The either-or spellings mean Ctrl on this platform, while CMD or COMMAND alone means Super.
  if (t == "CMDORCTRL" || t == "CMDORCONTROL" || t == "COMMANDORCTRL" || t == "COMMANDORCONTROL")
    return modifier::kCtrl;
  return std::nullopt;
}

// Upper-cased token -> canonical key-code name, for the names that are not
// built from a prefix and a number.
constexpr std::pair<std::string_view, std::string_view> kNamedKeys[] = {
    {"'", "Quote"}, {",", "Comma"}, {"-", "Minus"}, {".", "Period"}, {"/", "Slash"},
    {";", "Semicolon"}, {"=", "Equal"}, {"[", "BracketLeft"}, {"\\", "Backslash"},
    {"]", "BracketRight"}, {"`", "Backquote"},
    {"BACKQUOTE", "Backquote"}, {"BACKSLASH", "Backslash"}, {"BRACKETLEFT", "BracketLeft"},
    {"BRACKETRIGHT", "BracketRight"}, {"COMMA", "Comma"}, {"EQUAL", "Equal"},
    {"MINUS", "Minus"}, {"PERIOD", "Period"}, {"QUOTE", "Quote"},
    {"SEMICOLON", "Semicolon"}, {"SLASH", "Slash"},
    {"BACKSPACE", "Backspace"}, {"CAPSLOCK", "CapsLock"}, {"ENTER", "Enter"},
    {"SPACE", "Space"}, {"TAB", "Tab"}, {"DELETE", "Delete"}, {"END", "End"},
    {"HOME", "Home"}, {"INSERT", "Insert"}, {"PAGEUP", "PageUp"}, {"PAGEDOWN", "PageDown"},
    {"PRINTSCREEN", "PrintScreen"}, {"SCROLLLOCK", "ScrollLock"}, {"PAUSE", "Pause"},
    {"PAUSEBREAK", "Pause"}, {"ESCAPE", "Escape"}, {"ESC", "Escape"},
    {"ARROWUP", "ArrowUp"}, {"UP", "ArrowUp"}, {"ARROWDOWN", "ArrowDown"},
    {"DOWN", "ArrowDown"}, {"ARROWLEFT", "ArrowLeft"}, {"LEFT", "ArrowLeft"},
    {"ARROWRIGHT", "ArrowRight"}, {"RIGHT", "ArrowRight"},
    {"NUMLOCK", "NumLock"},
    {"NUMPADADD", "NumpadAdd"}, {"NUMADD", "NumpadAdd"}, {"NUMPADPLUS", "NumpadAdd"},
    {"NUMPLUS", "NumpadAdd"}, {"NUMPADDECIMAL", "NumpadDecimal"},
    {"NUMDECIMAL", "NumpadDecimal"}, {"NUMPADDIVIDE", "NumpadDivide"},
    {"NUMDIVIDE", "NumpadDivide"}, {"NUMPADENTER", "NumpadEnter"},
    {"NUMENTER", "NumpadEnter"}, {"NUMPADEQUAL", "NumpadEqual"}, {"NUMEQUAL", "NumpadEqual"},
    {"NUMPADMULTIPLY", "NumpadMultiply"}, {"NUMMULTIPLY", "NumpadMultiply"},
    {"NUMPADSUBTRACT", "NumpadSubtract"}, {"NUMSUBTRACT", "NumpadSubtract"},
    {"AUDIOVOLUMEUP", "AudioVolumeUp"}, {"VOLUMEUP", "AudioVolumeUp"},
    {"AUDIOVOLUMEDOWN", "AudioVolumeDown"}, {"VOLUMEDOWN", "AudioVolumeDown"},
    {"AUDIOVOLUMEMUTE", "AudioVolumeMute"}, {"VOLUMEMUTE", "AudioVolumeMute"},
    {"MEDIAPLAY", "MediaPlay"}, {"MEDIAPAUSE", "MediaPause"},
    {"MEDIAPLAYPAUSE", "MediaPlayPause"}, {"MEDIASTOP", "MediaStop"},
    {"MEDIATRACKNEXT", "MediaTrackNext"}, {"MEDIATRACKPREV", "MediaTrackPrevious"},
    {"MEDIATRACKPREVIOUS", "MediaTrackPrevious"},
};

// "<prefix><n>" with n in [lo, hi] and no leading zeros; returns n.
std::optional<int> numbered(std::string_view t, std::string_view prefix, int lo, int hi) {
  if (!t.starts_with(prefix)) return std::nullopt;
  std::string_view digits = t.substr(prefix.size());
  // At most two digits get through, so n stays below 100 and cannot overflow. With the prefix "F",
  // "F05" is refused here for its leading zero and "F" for having no digits.
  if (digits.empty() || digits.size() > 2 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // "F12" leaves the digits "12": n becomes 1, then 1 * 10 + 2 = 12. "F25" also gets this far,
    // but fails the range check below.
    n = n * 10 + (c - '0');
  }
  if (n < lo || n > hi) return std::nullopt;
  return n;
}

// A key token that is one character names the key typing it; every other
// name is a place on the keyboard.
std::optional<std::string> key_of(std::string_view t, bool* follows_layout) {
  *follows_layout = t.size() == 1;
  if (t.size() == 1) {
    // Other single characters, such as "-", match nothing in this block and fall through to the
    // name table, with follows_layout already set to true.
    char c = t[0];
    if (c >= 'A' && c <= 'Z') return fmt::format("Key{}", c);
    if (c >= '0' && c <= '9') return fmt::format("Digit{}", c);
  }
  // "KEYA" gives the same name as "A", KeyA, but with follows_layout false: the long form means
  // the place, the short one the typed letter. The exact length keeps longer words that begin with
  // KEY out.
  if (t.size() == 4 && t.starts_with("KEY") && t[3] >= 'A' && t[3] <= 'Z')
    return fmt::format("Key{}", t[3]);
  if (t.size() == 6 && t.starts_with("DIGIT") && t[5] >= '0' && t[5] <= '9')
    return fmt::format("Digit{}", t[5]);
  if (auto n = numbered(t, "F", 1, 24)) return fmt::format("F{}", *n);
  if (t.size() == 7 && t.starts_with("NUMPAD") && t[6] >= '0' && t[6] <= '9')
    return fmt::format("Numpad{}", t[6]);
  // The length check matters here too: "NUMLOCK" and "NUMADD" also begin with NUM and have to
  // reach the table.
  if (t.size() == 4 && t.starts_with("NUM") && t[3] >= '0' && t[3] <= '9')
    return fmt::format("Numpad{}", t[3]);
  for (const auto& [name, code] : kNamedKeys)
    if (name == t) return std::string(code);
  return std::nullopt;
}

}  // namespace

// For "Ctrl+Shift+a" the loop sets kCtrl, then kShift, then the key KeyA with follows_layout true,
// and ends because no further "+" is found. A key without modifiers is accepted; modifiers without
// a key are not.
Result<Shortcut> parse_accelerator(std::string_view text) {
  Shortcut out;
  bool have_key = false;
  std::size_t start = 0;
  while (true) {
    // A "+" is a separator wherever it stands, so "Ctrl++" fails with an empty token; the plus key
    // of the number pad is reached by name, as in "Ctrl+NumpadPlus".
    std::size_t plus = text.find('+', start);
    std::string_view raw = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    std::string_view token = trim(raw);
    if (token.empty()) return fail("empty token");
    // The key has to come last: after it even a modifier is refused, so "A+Ctrl" fails just as
    // "A+B" does.
    if (have_key) return fail(fmt::format("unexpected \"{}\" after the key", shown_value(token)));
    std::string up = upper(token);
    if (auto mod = modifier_of(up)) {
      // Modifiers are or-ed together, so their order and repeats make no difference.
      out.modifiers |= *mod;
    } else if (auto key = key_of(up, &out.follows_layout)) {
      out.key = std::move(*key);
      have_key = true;
    } else {
      return fail(fmt::format("unknown key \"{}\"", shown_value(token)));
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return fail("no key given");
  return out;
}

}  // namespace selvane::platform
