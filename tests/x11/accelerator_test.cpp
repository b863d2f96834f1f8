/*
 * Pins how shortcut texts are parsed and how the parsed keys map to X11. One table of accepted
 * texts and one of refused texts drive parse_accelerator, which yields a modifier mask, a key name
 * in one fixed spelling and a flag for keys that follow the keyboard layout. The key name is what
 * links the parser to the X11 side: keysym_for_code must know it, and keycode_of_place must give a
 * keycode for keys whose character depends on the layout. A new key name therefore has to be added
 * on both sides.
 */
#include "platform/accelerator.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/x11/keyboard_map.h"

namespace selvane::platform {
namespace {

using namespace selvane::modifier;

struct Parsed {
  std::string text;
  // Compared as a whole mask, so an extra modifier fails a case just as a missing one does.
  unsigned modifiers;
  std::string key;
};

// Case and blanks around tokens do not matter, aliases of one modifier may repeat, and a key may
// stand without modifiers. These rows also feed the keysym test below, so each key here needs a
// keysym as well.
const Parsed kAccepted[] = {
    {"Ctrl+Shift+M", kCtrl | kShift, "KeyM"},
    {"Ctrl+M", kCtrl, "KeyM"},
    {"ctrl+m", kCtrl, "KeyM"},
    {" Control +  KeyM ", kCtrl, "KeyM"},
    {"Alt+Option+Space", kAlt, "Space"},
    {"Super+Cmd+Command+F5", kSuper, "F5"},
    {"CmdOrCtrl+Digit5", kCtrl, "Digit5"},
    {"CommandOrControl+5", kCtrl, "Digit5"},
    {"cmdorcontrol+commandorctrl+a", kCtrl, "KeyA"},
    {"Ctrl+Shift+Alt+Super+Z", kCtrl | kShift | kAlt | kSuper, "KeyZ"},
    {"F24", 0, "F24"},
    {"f1", 0, "F1"},
    {"Shift+'", kShift, "Quote"},
    {"Ctrl+,", kCtrl, "Comma"},
    {"Ctrl+-", kCtrl, "Minus"},
    {"Ctrl+.", kCtrl, "Period"},
    {"Ctrl+/", kCtrl, "Slash"},
    {"Ctrl+;", kCtrl, "Semicolon"},
    {"Ctrl+=", kCtrl, "Equal"},
    {"Ctrl+[", kCtrl, "BracketLeft"},
    {"Ctrl+\\", kCtrl, "Backslash"},
    {"Ctrl+]", kCtrl, "BracketRight"},
    {"Ctrl+`", kCtrl, "Backquote"},
    {"Ctrl+Backquote", kCtrl, "Backquote"},
    {"Ctrl+BracketLeft", kCtrl, "BracketLeft"},
    {"Ctrl+Quote", kCtrl, "Quote"},
    {"Ctrl+PauseBreak", kCtrl, "Pause"},
    {"Ctrl+Pause", kCtrl, "Pause"},
    {"Esc", 0, "Escape"},
    {"Ctrl+Up", kCtrl, "ArrowUp"},
    {"Ctrl+ArrowLeft", kCtrl, "ArrowLeft"},
    {"Num7", 0, "Numpad7"},
    {"Numpad0", 0, "Numpad0"},
    {"NumPlus", 0, "NumpadAdd"},
    {"NumpadEnter", 0, "NumpadEnter"},
    {"NumMultiply", 0, "NumpadMultiply"},
    {"VolumeUp", 0, "AudioVolumeUp"},
    {"AudioVolumeMute", 0, "AudioVolumeMute"},
    {"MediaTrackPrev", 0, "MediaTrackPrevious"},
    {"MediaPlayPause", 0, "MediaPlayPause"},
    {"Ctrl+PrintScreen", kCtrl, "PrintScreen"},
    {"Ctrl+PageDown", kCtrl, "PageDown"},
};

TEST(ParseAccelerator, AcceptsModifiersAndOneKey) {
  for (const Parsed& c : kAccepted) {
    auto s = parse_accelerator(c.text);
    ASSERT_TRUE(s.has_value()) << c.text << ": " << s.error();
    EXPECT_EQ(s->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(s->key, c.key) << c.text;
  }
}

struct Refused {
  std::string text;
  std::string error;
};

// The error quotes the token as written. A blank token counts as empty, which is why "Ctrl++M"
// cannot mean the plus key. A token that is no modifier is taken for the key, so "Hyper" is
// reported as an unknown key. Numbers must match exactly: F24 is the last function key, and F05 is
// refused for its leading zero.
const Refused kRefused[] = {
    {"", "empty token"},
    {"Ctrl+", "empty token"},
    {"Ctrl++M", "empty token"},
    {"+M", "empty token"},
    {"Ctrl+ +M", "empty token"},
    {"M+Ctrl", "unexpected \"Ctrl\" after the key"},
    {"M+N", "unexpected \"N\" after the key"},
    {"Ctrl+Shift", "no key given"},
    {"Alt", "no key given"},
    {"Ctrl+Hyper", "unknown key \"Hyper\""},
    {"Ctrl+F25", "unknown key \"F25\""},
    {"Ctrl+F0", "unknown key \"F0\""},
    {"Ctrl+F05", "unknown key \"F05\""},
    {"Ctrl+KeyAB", "unknown key \"KeyAB\""},
    {"Ctrl+Digit10", "unknown key \"Digit10\""},
    {"Ctrl+Numpad10", "unknown key \"Numpad10\""},
    {"Ctrl+!", "unknown key \"!\""},
    {"Ctrl+é", "unknown key \"é\""},
    {"Ctrl+Plus", "unknown key \"Plus\""},
};

TEST(ParseAccelerator, RefusesMalformedTexts) {
  for (const Refused& c : kRefused) {
    auto s = parse_accelerator(c.text);
    ASSERT_FALSE(s.has_value()) << c.text;
    EXPECT_EQ(s.error(), c.error) << c.text;
  }
}

// Equality compares the parsed result, not the text: a repeated Ctrl sets the same bit again, and
// aliases end up as one key name.
TEST(ParseAccelerator, TextsThatParseAlikeAreTheSameShortcut) {
  const std::pair<std::string, std::string> same[] = {
      {"Ctrl+Shift+M", "shift + CONTROL + keym"},
      {"CmdOrCtrl+5", "Ctrl+Digit5"},
      {"Ctrl+Ctrl+M", "Ctrl+M"},
      {"NumPlus", "numpadadd"},
      {"Esc", "Escape"},
  };
  for (const auto& [a, b] : same) {
    ASSERT_TRUE(parse_accelerator(a).has_value()) << a;
    EXPECT_EQ(*parse_accelerator(a), *parse_accelerator(b)) << a;
  }
  // Guards against an equality that is too loose: a different modifier or a different key must
  // still tell two shortcuts apart.
  EXPECT_NE(*parse_accelerator("Ctrl+M"), *parse_accelerator("Ctrl+Shift+M"));
  EXPECT_NE(*parse_accelerator("Ctrl+M"), *parse_accelerator("Ctrl+N"));
}

TEST(ParseAccelerator, EveryKeyItNamesHasAnXKeysym) {
  // The grab looks keys up by these names; a name missing there could be
  // parsed but never registered.
  for (const Parsed& c : kAccepted) EXPECT_NE(x11::keysym_for_code(c.key), 0u) << c.key;
  // A bare letter goes through the parser first, so "A" is looked up as "KeyA".
  for (char ch = 'A'; ch <= 'Z'; ++ch)
    EXPECT_NE(x11::keysym_for_code(parse_accelerator(std::string(1, ch))->key), 0u) << ch;
  for (int n = 1; n <= 24; ++n) EXPECT_NE(x11::keysym_for_code(fmt::format("F{}", n)), 0u) << n;
  for (const char* name : {"Backspace", "CapsLock", "Enter", "Tab", "Delete", "End", "Home", "Insert",
                           "PageUp", "ScrollLock", "ArrowDown", "ArrowRight", "NumLock", "NumpadDecimal",
                           "NumpadDivide", "NumpadEqual", "NumpadSubtract", "AudioVolumeDown",
                           "MediaPlay", "MediaPause", "MediaStop", "MediaTrackNext", "Digit0", "Numpad9"})
    EXPECT_NE(x11::keysym_for_code(parse_accelerator(name)->key), 0u) << name;
}

// The flag depends on how the key was written, not on which key it is: "Ctrl+;" and
// "Ctrl+Semicolon" both give the key Semicolon, but the first follows the layout and the second
// does not.
TEST(ParseAccelerator, AKeyGivenAsOneCharacterFollowsTheLayoutAndANamedKeyStaysInItsPlace) {
  const std::pair<std::string, bool> cases[] = {
      {"Ctrl+M", true},          {"Ctrl+Shift+m", true},    {"Ctrl+5", true},
      {"Ctrl+;", true},          {"Ctrl+'", true},          {"Ctrl+KeyM", false},
      {"Ctrl+Shift+KeyM", false}, {"Ctrl+Digit5", false},   {"Ctrl+Semicolon", false},
      {"Ctrl+Quote", false},     {"Alt+F5", false},         {"Ctrl+Space", false},
      {"Num7", false},
  };
  for (const auto& [text, follows] : cases) {
    auto s = parse_accelerator(text);
    ASSERT_TRUE(s.has_value()) << text;
    EXPECT_EQ(s->follows_layout, follows) << text;
  }
  // One combination either way, so the two hotkeys cannot both have it.
  EXPECT_EQ(*parse_accelerator("Ctrl+M"), *parse_accelerator("Ctrl+KeyM"));
}

// These are X keycodes, which on Linux are the kernel's key codes plus 8: KeyQ is 16 there and 24
// here. Zero means no fixed place and cannot clash with a real keycode, since X starts them at 8.
// Unlike the parser, this lookup is case-sensitive, so it must be given the parser's spelling.
TEST(KeycodeOfPlace, GivesTheKeycodeOfThePlaceWhateverTheLayout) {
  const std::pair<std::string, int> cases[] = {
      {"KeyQ", 24}, {"KeyY", 29}, {"KeyP", 33}, {"KeyA", 38}, {"KeyJ", 44}, {"KeyL", 46},
      {"KeyZ", 52}, {"KeyM", 58}, {"Digit1", 10}, {"Digit5", 14}, {"Digit9", 18}, {"Digit0", 19},
      {"Backquote", 49}, {"Minus", 20}, {"Equal", 21}, {"BracketLeft", 34}, {"BracketRight", 35},
      {"Semicolon", 47}, {"Quote", 48}, {"Backslash", 51}, {"Comma", 59}, {"Period", 60}, {"Slash", 61},
      // Keys that carry the same symbol on every layout are found by it.
      {"F5", 0}, {"Space", 0}, {"Enter", 0}, {"Numpad1", 0}, {"ArrowUp", 0}, {"Escape", 0},
      // Not names the parser gives.
      {"keyj", 0}, {"J", 0}, {"", 0}, {"IntlBackslash", 0},
  };
  for (const auto& [code, keycode] : cases) EXPECT_EQ(x11::keycode_of_place(code), keycode) << code;
}

TEST(KeycodeOfPlace, EveryKeyTheSettingsPageCanStoreAndALayoutMovesHasItsOwnPlace) {
  // The page stores the key's code: letters, digits and the punctuation of
  // the main block are the keys a layout gives other characters.
  std::vector<std::string> codes;
  for (char c = 'A'; c <= 'Z'; ++c) codes.push_back(fmt::format("Key{}", c));
  for (char c = '0'; c <= '9'; ++c) codes.push_back(fmt::format("Digit{}", c));
  for (const char* name : {"Backquote", "Minus", "Equal", "BracketLeft", "BracketRight", "Backslash",
                           "Semicolon", "Quote", "Comma", "Period", "Slash"})
    codes.emplace_back(name);
  // Holds the keycodes met so far; insert reports false for a repeat, which would mean two keys
  // share one place.
  std::set<int> seen;
  for (const std::string& code : codes) {
    auto s = parse_accelerator("Ctrl+" + code);
    ASSERT_TRUE(s.has_value()) << code;
    EXPECT_FALSE(s->follows_layout) << code;
    // Looks up the parser's key rather than the stored code, so a change of spelling in the parser
    // shows up here too.
    int keycode = x11::keycode_of_place(s->key);
    // The bounds are the places of Digit1 (10) and Slash (61), the lowest and highest in the table
    // above. A name the lookup does not know gives 0 and fails here.
    EXPECT_GE(keycode, 10) << code;
    EXPECT_LE(keycode, 61) << code;
    EXPECT_TRUE(seen.insert(keycode).second) << code << " shares keycode " << keycode;
  }
}

}  // namespace
}  // namespace selvane::platform
