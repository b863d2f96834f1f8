// The hotkey commands against the real X11 shortcut facility: two hotkeys
// clash when they land on one key under the keyboard layout of the moment,
// whatever their names.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "../x11/desktop_support.h"
#include "dictation/hotkey_registration.h"
#include "dictation_rig.h"
#include "platform/x11/x11_global_shortcuts.h"

namespace selvane::dictation {
namespace {

using namespace std::chrono_literals;
using namespace testing;

class RealFacilityRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_display()) GTEST_SKIP() << "needs an X display";
    std::filesystem::remove_all(Rig::data_dir());
  }
  void TearDown() override {
    stop();
    std::filesystem::remove_all(Rig::data_dir());
    if (test::have_display()) {
      (void)test::lock_layout_group(0);
      (void)test::run("setxkbmap us");
    }
  }

  // The facility reads the layout as it starts.
  void start_under(const std::string& layout, unsigned group = 0) {
    ASSERT_TRUE(test::run("setxkbmap " + layout)) << layout;
    ASSERT_TRUE(test::lock_layout_group(group));
    auto f = platform::X11GlobalShortcuts::start(
        [this](const Shortcut& s, platform::ShortcutEvent e) {
          if (e != platform::ShortcutEvent::Pressed) return;
          std::lock_guard lock(pressed_m_);
          pressed_.push_back(s);
        },
        [this](std::function<void()> task) { main_.post(std::move(task)); });
    ASSERT_TRUE(f) << f.error();
    facility_ = std::move(*f);
    rig.sv.shortcuts = facility_.get();
  }
  void stop() {
    rig.sv.shortcuts = &rig.shortcuts;
    facility_.reset();
  }

  std::optional<Shortcut> slot(bool is_mute) {
    auto& st = rig.state;
    std::lock_guard lock(is_mute ? st.mute_shortcut_lock : st.main_shortcut_lock);
    return is_mute ? st.mute_shortcut : st.main_shortcut;
  }

  // Whether the facility reported a press of `s`.
  bool was_pressed(const Shortcut& s) {
    std::lock_guard lock(pressed_m_);
    return std::find(pressed_.begin(), pressed_.end(), s) != pressed_.end();
  }

  Rig rig;
  std::mutex pressed_m_;
  std::vector<Shortcut> pressed_;
  test::TaskThread main_;
  std::unique_ptr<platform::X11GlobalShortcuts> facility_;
};

struct ClashCase {
  std::string layouts;  // setxkbmap arguments
  unsigned group;       // the active one
  bool clash;           // whether m is typed at the semicolon place there
};

const ClashCase kClashCases[] = {
    {"fr", 0, true},
    {"us,fr", 1, true},
    {"us", 0, false},
    {"us,fr", 0, false},
};

TEST_F(RealFacilityRegistrationTest, APlaceClashesWithACharacterWhereTheActiveLayoutTypesItThere) {
  for (const ClashCase& c : kClashCases) {
    SCOPED_TRACE(c.layouts + " group " + std::to_string(c.group));
    std::filesystem::remove_all(Rig::data_dir());
    start_under(c.layouts, c.group);
    ASSERT_TRUE(register_hotkey(rig.app, "Ctrl+Shift+F9", false));
    ASSERT_TRUE(register_hotkey(rig.app, "Ctrl+M", true));
    auto set = set_hotkey(rig.app, "Ctrl+Semicolon");
    if (c.clash) {
      ASSERT_FALSE(set);
      EXPECT_EQ(set.error(), "\"Ctrl+Semicolon\" is already used by the other Selvane hotkey");
      EXPECT_EQ(slot(false), (Shortcut{modifier::kCtrl | modifier::kShift, "F9", false}));
      EXPECT_FALSE(std::filesystem::exists(Rig::data_dir() / "settings.json"));
    } else {
      ASSERT_TRUE(set) << set.error();
      EXPECT_EQ(slot(false), (Shortcut{modifier::kCtrl, "Semicolon", false}));
    }
    EXPECT_EQ(slot(true), (Shortcut{modifier::kCtrl, "KeyM", true}));

    // The other way round.
    ASSERT_TRUE(register_hotkey(rig.app, "Ctrl+Shift+M", false));
    ASSERT_TRUE(register_hotkey(rig.app, "Ctrl+F9", true));
    auto set_mute = set_mute_hotkey(rig.app, "Ctrl+Shift+Semicolon");
    if (c.clash) {
      ASSERT_FALSE(set_mute);
      EXPECT_EQ(set_mute.error(), "\"Ctrl+Shift+Semicolon\" is already used by the other Selvane hotkey");
    } else {
      EXPECT_TRUE(set_mute) << set_mute.error();
    }
    stop();
  }
}

TEST_F(RealFacilityRegistrationTest, OneCombinationByNameIsRefusedWhereverItsKeysAre) {
  // The facility and the hotkey handler know a combination by its name.
  for (const char* layout : {"us", "fr"}) {
    SCOPED_TRACE(layout);
    start_under(layout);
    ASSERT_TRUE(register_hotkey(rig.app, "Ctrl+M", true));
    auto refused = set_hotkey(rig.app, "Ctrl+KeyM");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "\"Ctrl+KeyM\" is already used by the other Selvane hotkey");
    stop();
  }
}

TEST_F(RealFacilityRegistrationTest, KeysThatALaterLayoutBringsTogetherAreLogged) {
  start_under("us");
  ASSERT_TRUE(set_hotkey(rig.app, "Ctrl+Semicolon"));
  ASSERT_TRUE(register_hotkey(rig.app, "Ctrl+M", true));
  // AZERTY types m at the semicolon place.
  ASSERT_TRUE(test::run("setxkbmap fr"));
  EXPECT_TRUE(test::wait_until(
      [&] {
        return rig.logs.has(
            "global shortcuts: KeyM does not work with the new keyboard layout: another of our shortcuts is on that "
            "key now");
      },
      5s))
      << ::testing::PrintToString(rig.logs.all());

  // Back on the first layout, each key is its own again and the dictation
  // key works.
  ASSERT_TRUE(test::run("setxkbmap us"));
  const Shortcut dictation{modifier::kCtrl, "KeyM", true};
  EXPECT_TRUE(test::wait_until(
      [&] {
        // Pressed until the facility has taken the new layout and grabs it.
        return test::hold_keys({"ctrl", "m"}, 20ms) && test::wait_until([&] { return was_pressed(dictation); }, 300ms);
      },
      10s));
  const Shortcut show_hide{modifier::kCtrl, "Semicolon", false};
  ASSERT_TRUE(test::hold_keys({"ctrl", "semicolon"}, 20ms));
  EXPECT_TRUE(test::wait_until([&] { return was_pressed(show_hide); }, 5s));
}

}  // namespace
}  // namespace selvane::dictation
