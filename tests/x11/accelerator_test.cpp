#include "platform/accelerator.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/x11/keyboard_map.h"

namespace selvane::platform {
namespace {

using namespace selvane::modifier;

struct Parsed {
  std::string text;
  unsigned modifiers;
  std::string key;
};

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
  EXPECT_NE(*parse_accelerator("Ctrl+M"), *parse_accelerator("Ctrl+Shift+M"));
  EXPECT_NE(*parse_accelerator("Ctrl+M"), *parse_accelerator("Ctrl+N"));
}

TEST(ParseAccelerator, EveryKeyItNamesHasAnXKeysym) {
  // The grab looks keys up by these names; a name missing there could be
  // parsed but never registered.
  for (const Parsed& c : kAccepted) EXPECT_NE(x11::keysym_for_code(c.key), 0u) << c.key;
  for (char ch = 'A'; ch <= 'Z'; ++ch)
    EXPECT_NE(x11::keysym_for_code(parse_accelerator(std::string(1, ch))->key), 0u) << ch;
  for (int n = 1; n <= 24; ++n) EXPECT_NE(x11::keysym_for_code(fmt::format("F{}", n)), 0u) << n;
  for (const char* name : {"Backspace", "CapsLock", "Enter", "Tab", "Delete", "End", "Home", "Insert",
                           "PageUp", "ScrollLock", "ArrowDown", "ArrowRight", "NumLock", "NumpadDecimal",
                           "NumpadDivide", "NumpadEqual", "NumpadSubtract", "AudioVolumeDown",
                           "MediaPlay", "MediaPause", "MediaStop", "MediaTrackNext", "Digit0", "Numpad9"})
    EXPECT_NE(x11::keysym_for_code(parse_accelerator(name)->key), 0u) << name;
}

}  // namespace
}  // namespace selvane::platform
