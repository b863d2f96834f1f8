// Hotkeys under keyboard layouts that move the letters: a key named by its
// place ("KeyJ", as the settings page captures it) fires on that place; a key
// named by its character ("M", as the defaults are written) fires on the key
// that types it under the active layout, also when a desktop switches
// between the layouts of one keymap. Keys are held for a person's moment,
// not tapped.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "desktop_support.h"
#include "platform/accelerator.h"
#include "platform/x11/x11_global_shortcuts.h"

namespace selvane::platform {
namespace {

using namespace std::chrono_literals;
using test::run;
using test::wait_until;
using Events = std::vector<std::string>;

std::mutex log_lock;
std::vector<std::string> log_lines;
void keep_log_line(std::string_view line) {
  std::lock_guard lock(log_lock);
  log_lines.emplace_back(line);
}
bool logged(const std::string& text) {
  std::lock_guard lock(log_lock);
  for (const auto& line : log_lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

class LayoutShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_display()) GTEST_SKIP() << "needs an X display";
  }
  void TearDown() override {
    facility_.reset();
    set_log_sink(nullptr);
    if (test::have_display()) {
      (void)test::lock_layout_group(0);
      (void)run("setxkbmap us");
    }
  }

  static bool set_layout(const std::string& layout) { return run("setxkbmap " + layout).has_value(); }

  void start() {
    auto f = X11GlobalShortcuts::start(
        [this](const Shortcut& s, ShortcutEvent e) {
          std::lock_guard lock(m_);
          seen_.push_back(s.key + (e == ShortcutEvent::Pressed ? " press" : " release"));
        },
        [this](std::function<void()> task) { main_.post(std::move(task)); });
    ASSERT_TRUE(f) << f.error();
    facility_ = std::move(*f);
    register_text("Ctrl+F9");
  }
  void register_text(const std::string& text) {
    auto s = parse_accelerator(text);
    ASSERT_TRUE(s) << text << ": " << s.error();
    auto r = facility_->register_shortcut(*s);
    ASSERT_TRUE(r) << text << ": " << r.error();
  }

  Events events() {
    std::lock_guard lock(m_);
    return seen_;
  }
  void forget_events() {
    std::lock_guard lock(m_);
    seen_.clear();
  }

  // Ctrl and the key, held for a moment. `key` is an X keycode ("44") for a
  // place on the keyboard, or a keysym name ("j") for the key that types it
  // on the layout of the moment (a keymap of one layout).
  static bool press(const std::string& key) { return test::hold_keys({"ctrl", key}, 150ms); }

  // Presses `quiet`, then Ctrl+F9 as a marker, then `fires`: the marker's
  // hold, then exactly one hold of `key`, must come of it. Presses keep the
  // server's order, so a press `quiet` set off would come before the marker.
  void expect_only(const std::string& quiet, const std::string& fires, const std::string& key) {
    forget_events();
    ASSERT_TRUE(press(quiet));
    ASSERT_TRUE(press("F9"));
    ASSERT_TRUE(press(fires));
    ASSERT_TRUE(wait_until([&] { return events().size() >= 4; }, 5s))
        << "quiet " << quiet << ", fires " << fires << ": " << testing::PrintToString(events());
    Events presses;
    for (const auto& e : events())
      if (e.ends_with(" press")) presses.push_back(e);
    EXPECT_EQ(presses, (Events{"F9 press", key + " press"})) << "quiet " << quiet << ", fires " << fires;
    EXPECT_EQ(events().size(), 4u) << testing::PrintToString(events());
  }

  // The facility learns of a new layout from the server in its own time:
  // presses `key` until a hotkey fires on it.
  bool fires_after_layout_change(const std::string& key) {
    for (int i = 0; i < 20; ++i) {
      forget_events();
      if (!press(key)) return false;
      if (wait_until([&] { return events().size() >= 2; }, 500ms)) return true;
    }
    return false;
  }

  std::mutex m_;
  Events seen_;
  test::TaskThread main_;
  std::unique_ptr<X11GlobalShortcuts> facility_;
};

struct LayoutCase {
  std::string layout;  // setxkbmap arguments
  std::string text;    // the hotkey as stored
  std::string fires;   // the key it must fire on
  std::string quiet;   // a key it must not fire on
};

// X keycodes of places (evdev): 24 the Q place, 29 Y, 38 A, 44 J, 47 the
// semicolon place, 52 Z, 58 M.
const LayoutCase kLayoutCases[] = {
    // Captured on the settings page: the place.
    {"us -variant dvorak", "Ctrl+KeyJ", "44", "j"},
    {"us -variant dvorak", "Ctrl+Semicolon", "47", "semicolon"},
    {"fr", "Ctrl+KeyQ", "24", "q"},
    {"fr", "Ctrl+KeyZ", "52", "z"},
    {"de", "Ctrl+KeyY", "29", "y"},
    // Written by character: the key that types it.
    {"fr", "Ctrl+M", "m", "58"},
    {"fr", "Ctrl+Q", "q", "24"},
    {"us -variant dvorak", "Ctrl+J", "j", "44"},
    {"de", "Ctrl+Z", "z", "52"},
};

TEST_F(LayoutShortcutsTest, APlaceFiresThereAndACharacterFiresWhereItIsTyped) {
  for (const LayoutCase& c : kLayoutCases) {
    SCOPED_TRACE(c.layout + " " + c.text);
    ASSERT_TRUE(set_layout(c.layout));
    start();
    register_text(c.text);
    auto key = parse_accelerator(c.text)->key;
    expect_only(c.quiet, c.fires, key);
    facility_.reset();
  }
}

TEST_F(LayoutShortcutsTest, ALayoutChangeMovesCharacterKeysAndKeepsPlaces) {
  ASSERT_TRUE(set_layout("us"));
  start();
  register_text("Ctrl+M");
  register_text("Ctrl+Shift+KeyQ");
  expect_only("47", "58", "KeyM");

  ASSERT_TRUE(set_layout("fr"));
  ASSERT_TRUE(fires_after_layout_change("m")) << "Ctrl+M did not follow the layout";
  expect_only("58", "m", "KeyM");

  forget_events();
  ASSERT_TRUE(run("xdotool keydown ctrl keydown shift keydown q sleep 0.15 keyup q keyup shift keyup ctrl"));
  ASSERT_TRUE(run("xdotool keydown ctrl keydown shift keydown 24 sleep 0.15 keyup 24 keyup shift keyup ctrl"));
  ASSERT_TRUE(wait_until([&] { return events().size() >= 2; }, 5s));
  EXPECT_EQ(events(), (Events{"KeyQ press", "KeyQ release"}));
}

TEST_F(LayoutShortcutsTest, ACharacterTheLayoutLacksIsOffUntilItComesBackAndTheOthersKeepWorking) {
  set_log_sink(keep_log_line);
  ASSERT_TRUE(set_layout("us"));
  start();
  register_text("Ctrl+M");
  register_text("Ctrl+KeyQ");
  const std::string off = "global shortcuts: KeyM does not work with the new keyboard layout";

  // No key types a Latin m here.
  ASSERT_TRUE(set_layout("ru"));
  ASSERT_TRUE(wait_until([&] { return logged(off); }, 5s));
  expect_only("58", "24", "KeyQ");
  auto refused = facility_->register_shortcut(*parse_accelerator("Ctrl+Shift+M"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no key for KeyM on this keyboard");

  // Back where m is typed, Ctrl+M works again.
  ASSERT_TRUE(set_layout("us"));
  ASSERT_TRUE(fires_after_layout_change("58")) << "Ctrl+M did not come back";

  // Letting go of a shortcut that has no key leaves the other grabs alone.
  {
    std::lock_guard lock(log_lock);
    log_lines.clear();
  }
  ASSERT_TRUE(set_layout("ru"));
  ASSERT_TRUE(wait_until([&] { return logged(off); }, 5s));
  ASSERT_TRUE(facility_->unregister_shortcut(*parse_accelerator("Ctrl+M")));
  expect_only("58", "24", "KeyQ");
}

// Several layouts in one keymap, switched as desktops do: by the active
// group, with no new keymap. `group` is active when the facility starts.
struct GroupCase {
  std::string layouts;  // setxkbmap arguments
  unsigned group;       // the active layout, 0 for the first
  std::string text;
  std::string fires;  // X keycodes (see kLayoutCases)
  std::string quiet;
};

const GroupCase kGroupCases[] = {
    // fr types m at the semicolon place (47) and a comma at us-M's (58).
    {"us,fr", 1, "Ctrl+M", "47", "58"},
    {"us,fr", 0, "Ctrl+M", "58", "47"},
    {"fr,us", 1, "Ctrl+M", "58", "47"},
    {"fr,us", 0, "Ctrl+M", "47", "58"},
    // The active layout has no m: the first layout that types one.
    {"ru,us", 0, "Ctrl+M", "58", "47"},
    {"us,ru", 1, "Ctrl+M", "58", "47"},
    {"ru,fr", 0, "Ctrl+M", "47", "58"},
    // A place stays whatever the group.
    {"us,fr", 1, "Ctrl+KeyM", "58", "47"},
    {"fr,us", 0, "Ctrl+KeyM", "58", "47"},
};

TEST_F(LayoutShortcutsTest, ACharacterFiresWhereTheActiveLayoutTypesIt) {
  for (const GroupCase& c : kGroupCases) {
    SCOPED_TRACE(c.layouts + " group " + std::to_string(c.group) + " " + c.text);
    ASSERT_TRUE(set_layout(c.layouts));
    ASSERT_TRUE(test::lock_layout_group(c.group));
    start();
    register_text(c.text);
    expect_only(c.quiet, c.fires, parse_accelerator(c.text)->key);
    facility_.reset();
  }
}

TEST_F(LayoutShortcutsTest, SwitchingTheLayoutGroupMovesCharacterKeysBothWaysAndKeepsPlaces) {
  ASSERT_TRUE(set_layout("us,fr"));
  ASSERT_TRUE(test::lock_layout_group(0));
  start();
  register_text("Ctrl+M");
  register_text("Ctrl+Shift+KeyQ");
  expect_only("47", "58", "KeyM");

  ASSERT_TRUE(test::lock_layout_group(1));
  ASSERT_TRUE(fires_after_layout_change("47")) << "Ctrl+M did not follow the switch to fr";
  expect_only("58", "47", "KeyM");
  // KeyQ stays at the Q place (24), where fr types a; fr types q at 38.
  forget_events();
  ASSERT_TRUE(test::hold_keys({"ctrl", "shift", "38"}, 150ms));
  ASSERT_TRUE(test::hold_keys({"ctrl", "shift", "24"}, 150ms));
  ASSERT_TRUE(wait_until([&] { return events().size() >= 2; }, 5s));
  EXPECT_EQ(events(), (Events{"KeyQ press", "KeyQ release"}));

  ASSERT_TRUE(test::lock_layout_group(0));
  ASSERT_TRUE(fires_after_layout_change("58")) << "Ctrl+M did not follow the switch back to us";
  expect_only("47", "58", "KeyM");
}

}  // namespace
}  // namespace selvane::platform
