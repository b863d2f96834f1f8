// gtest before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <mutex>
#include <thread>
#include <vector>

#include "desktop_support.h"
#include "platform/accelerator.h"
#include "platform/x11/x11_global_shortcuts.h"

namespace selvane::platform {
namespace {

using namespace std::chrono_literals;
using test::run;
using test::wait_until;

// One handler call as the test saw it: the text to compare and the thread it ran on, since presses
// and releases are expected on different threads.
struct Seen {
  std::string key;  // "Ctrl+Shift+F9 press"
  std::thread::id thread;
};

// Runs a real facility against the X display and records what its handler reports. Presses reach
// the handler through tasks posted to main_ and releases come from another thread, so seen_ is
// only touched under m_. Tests wait for a count of events first, then compare the whole list.
class ShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp and the test body is not run, so facility_ is never used while
    // null.
    if (!test::have_display()) GTEST_SKIP() << "needs an X display";
    auto f = X11GlobalShortcuts::start(
        [this](const Shortcut& s, ShortcutEvent e) {
          std::lock_guard lock(m_);
          // Modifiers are written in a fixed order, Ctrl, Shift, Alt, whatever order the
          // accelerator text had, so "shift+ctrl+F9" would also be seen as "Ctrl+Shift+F9 press".
          std::string mods = (s.modifiers & modifier::kCtrl ? "Ctrl+" : std::string()) +
                             (s.modifiers & modifier::kShift ? "Shift+" : "") +
                             (s.modifiers & modifier::kAlt ? "Alt+" : "");
          seen_.push_back({mods + s.key + (e == ShortcutEvent::Pressed ? " press" : " release"),
                           std::this_thread::get_id()});
        },
        [this](std::function<void()> task) { main_.post(std::move(task)); });
    ASSERT_TRUE(f) << f.error();
    facility_ = std::move(*f);
  }

  // Returns a copy, so the caller can compare it while handlers go on adding to seen_.
  std::vector<std::string> events() {
    std::lock_guard lock(m_);
    std::vector<std::string> out;
    for (const auto& s : seen_) out.push_back(s.key);
    return out;
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(m_);
    return seen_;
  }
  // Takes the lock anew at each poll, so handlers can get in between. More than n events also end
  // the wait; the exact comparison in the test is what catches extras.
  bool wait_for_events(std::size_t n) {
    return wait_until([&] { return events().size() >= n; }, 5s);
  }
  // Nothing more arrives for a while (a negative check needs some wait).
  void settle() { std::this_thread::sleep_for(300ms); }

  // Dereferences the result unchecked, so pass only text that parses.
  static Shortcut parse(const char* text) { return *parse_accelerator(text); }

  std::mutex m_;
  std::vector<Seen> seen_;
  test::TaskThread main_;
  // Declared last so that it is destroyed first, while the mutex, the list and the task thread
  // that its handlers use still exist.
  std::unique_ptr<X11GlobalShortcuts> facility_;
};

using Events = std::vector<std::string>;

TEST_F(ShortcutsTest, ATapGivesOnePressOnTheMainThreadAndOneReleaseFromAnother) {
  ASSERT_TRUE(facility_->register_shortcut(parse("Ctrl+Shift+F9")));
  EXPECT_TRUE(facility_->is_registered(parse("ctrl+shift+f9")));

  ASSERT_TRUE(run("xdotool key ctrl+shift+F9"));
  ASSERT_TRUE(wait_for_events(2));
  // Two events have come already; the pause gives a wrong third one time to show up before the
  // comparison.
  settle();

  auto s = seen();
  ASSERT_EQ(events(), (Events{"Ctrl+Shift+F9 press", "Ctrl+Shift+F9 release"}));
  EXPECT_EQ(s[0].thread, main_.id());
  EXPECT_NE(s[1].thread, main_.id());
}

TEST_F(ShortcutsTest, AHeldKeyGivesOnePressAndOneRelease) {
  ASSERT_TRUE(facility_->register_shortcut(parse("Ctrl+Shift+F9")));
  // Longer than the server's auto-repeat delay.
  ASSERT_TRUE(run("xdotool keydown ctrl+shift+F9 sleep 1.2 keyup ctrl+shift+F9"));
  // Auto-repeat sends further key events during the 1.2 seconds; they must not add a press or a
  // release to these two.
  ASSERT_TRUE(wait_for_events(2));
  settle();
  EXPECT_EQ(events(), (Events{"Ctrl+Shift+F9 press", "Ctrl+Shift+F9 release"}));
}

TEST_F(ShortcutsTest, LettingGoOfTheModifiersFirstStillEndsTheHoldWhenTheKeyGoesUp) {
  ASSERT_TRUE(facility_->register_shortcut(parse("Ctrl+Shift+F9")));
  // F9 itself stays down here, so the hold must outlast both modifiers.
  ASSERT_TRUE(run("xdotool keydown ctrl+shift+F9 keyup ctrl keyup shift"));
  ASSERT_TRUE(wait_for_events(1));
  settle();
  EXPECT_EQ(events(), (Events{"Ctrl+Shift+F9 press"}));

  ASSERT_TRUE(run("xdotool keyup F9"));
  ASSERT_TRUE(wait_for_events(2));
  EXPECT_EQ(events(), (Events{"Ctrl+Shift+F9 press", "Ctrl+Shift+F9 release"}));
}

TEST_F(ShortcutsTest, CapsLockAndNumLockDoNotHideTheShortcut) {
  ASSERT_TRUE(facility_->register_shortcut(parse("Ctrl+Shift+F9")));
  // X counts Caps Lock and Num Lock as modifiers, so a grab on Ctrl+Shift alone would not match
  // while either is on. The second tap of the lock key turns it off again, as the lock state
  // belongs to the server and would leak into later tests.
  ASSERT_TRUE(run("xdotool key Caps_Lock key ctrl+shift+F9 key Caps_Lock"));
  ASSERT_TRUE(run("xdotool key Num_Lock key ctrl+shift+F9 key Num_Lock"));
  ASSERT_TRUE(wait_for_events(4));
  EXPECT_EQ(events(), (Events{"Ctrl+Shift+F9 press", "Ctrl+Shift+F9 release", "Ctrl+Shift+F9 press",
                              "Ctrl+Shift+F9 release"}));
}

TEST_F(ShortcutsTest, ModifiersMustMatchExactly) {
  ASSERT_TRUE(facility_->register_shortcut(parse("Ctrl+F9")));
  ASSERT_TRUE(facility_->register_shortcut(parse("Ctrl+Shift+F9")));
  ASSERT_TRUE(run("xdotool key ctrl+F9"));
  ASSERT_TRUE(wait_for_events(2));
  // F9 is grabbed with Ctrl and with Ctrl+Shift, but Alt+F9 matches neither.
  ASSERT_TRUE(run("xdotool key alt+F9"));  // not ours
  settle();
  EXPECT_EQ(events(), (Events{"Ctrl+F9 press", "Ctrl+F9 release"}));
}

TEST_F(ShortcutsTest, AnUnregisteredShortcutIsSilentButAHoldInProgressStillEnds) {
  auto s = parse("Ctrl+Shift+F9");
  ASSERT_TRUE(facility_->register_shortcut(s));
  ASSERT_TRUE(run("xdotool keydown ctrl+shift+F9"));
  ASSERT_TRUE(wait_for_events(1));
  // Unregistered between press and release: the release must still come, or whoever got the press
  // would wait for its end forever.
  ASSERT_TRUE(facility_->unregister_shortcut(s));
  EXPECT_FALSE(facility_->is_registered(s));
  ASSERT_TRUE(run("xdotool keyup ctrl+shift+F9"));
  ASSERT_TRUE(wait_for_events(2));

  ASSERT_TRUE(run("xdotool key ctrl+shift+F9"));
  settle();
  EXPECT_EQ(events(), (Events{"Ctrl+Shift+F9 press", "Ctrl+Shift+F9 release"}));
  auto again = facility_->unregister_shortcut(s);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "not registered");
}

TEST_F(ShortcutsTest, NoHandlerRunsOnceTheFacilityIsGone) {
  ASSERT_TRUE(facility_->register_shortcut(parse("Ctrl+Shift+F9")));
  ASSERT_TRUE(run("xdotool keydown ctrl+shift+F9"));
  ASSERT_TRUE(wait_for_events(1));
  facility_.reset();  // the key is still down; its release watcher waits
  // Tries both ways a handler could still be called: the release of the old hold, then a fresh
  // tap.
  ASSERT_TRUE(run("xdotool keyup ctrl+shift+F9 key ctrl+shift+F9"));
  settle();
  EXPECT_EQ(events(), (Events{"Ctrl+Shift+F9 press"}));
}

TEST_F(ShortcutsTest, RegisteringTwiceIsRefused) {
  ASSERT_TRUE(facility_->register_shortcut(parse("Ctrl+Shift+F9")));
  // Another order and case, but the same shortcut. The error is the facility's own text, not the
  // server's BadAccess.
  auto twice = facility_->register_shortcut(parse("shift+ctrl+F9"));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "already registered");
}

TEST_F(ShortcutsTest, ACombinationAnotherProgramGrabbedIsRefusedWithTheServersText) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XK_j), ControlMask | Mod1Mask, DefaultRootWindow(other), False,
           GrabModeAsync, GrabModeAsync);
  // Xlib buffers requests; without the sync our registration, on another connection, could reach
  // the server before this grab and succeed.
  XSync(other, False);

  auto s = parse("Ctrl+Alt+J");
  auto refused = facility_->register_shortcut(s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "BadAccess (attempt to access private resource denied)");
  EXPECT_FALSE(facility_->is_registered(s));

  // Once the other program lets go, nothing of ours is left in the way.
  XCloseDisplay(other);
  ASSERT_TRUE(facility_->register_shortcut(s));
  ASSERT_TRUE(run("xdotool key ctrl+alt+j"));
  ASSERT_TRUE(wait_for_events(2));
  // The parsed key is named "KeyJ", though the accelerator said "J".
  EXPECT_EQ(events(), (Events{"Ctrl+Alt+KeyJ press", "Ctrl+Alt+KeyJ release"}));
}

TEST_F(ShortcutsTest, AShortcutOursAlreadyHoldsInAnotherInstanceIsRefused) {
  // The server refuses a grab only when a different client holds it, so BadAccess here means that
  // each instance counts as a client of its own. The empty handlers will do, as no key is pressed.
  auto second = X11GlobalShortcuts::start([](const Shortcut&, ShortcutEvent) {}, [](std::function<void()>) {});
  ASSERT_TRUE(second);
  ASSERT_TRUE((*second)->register_shortcut(parse("Ctrl+Shift+F11")));
  auto refused = facility_->register_shortcut(parse("Ctrl+Shift+F11"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("BadAccess")) << refused.error();
}

}  // namespace
}  // namespace selvane::platform
