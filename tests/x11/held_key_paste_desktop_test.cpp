// A paste that happens while the user still holds the hotkey that asked for
// it (a stop press held a moment): our grab of that key and the modifiers
// held with it must not keep the Ctrl+V from the focused window.
//
// gtest before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>

#include <atomic>
#include <functional>
#include <random>
#include <mutex>
#include <thread>
#include <vector>

#include "desktop_support.h"
#include "paste_desktop_fixture.h"
#include "platform/accelerator.h"
#include "platform/paste_queue.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_global_shortcuts.h"
#include "platform/x11/xtest_key_injector.h"

namespace selvane::platform {
namespace {

using namespace std::chrono_literals;
using test::run;
using test::wait_until;

// The keycodes the server has down now.
std::vector<int> keys_down() {
  std::vector<int> down;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return {-1};
  char keys[32];
  XQueryKeymap(d, keys);
  XCloseDisplay(d);
  for (int code = 0; code < 256; ++code)
    if (keys[code / 8] & (1 << (code % 8))) down.push_back(code);
  return down;
}

struct HeldStop {
  const char* accelerator;
  const char* keys;  // as xdotool names them
  const char* hold;  // seconds, as xdotool's sleep takes them
  std::chrono::milliseconds paste_after;  // from the press
};

using Target = test::PasteTarget;

// A facility with one shortcut; `on_press` runs on the stand-in main thread.
class Hotkey {
 public:
  Hotkey(const char* accelerator, test::TaskThread& main, std::function<void()> on_press)
      : on_press_(std::move(on_press)) {
    auto f = X11GlobalShortcuts::start(
        [this](const Shortcut&, ShortcutEvent e) {
          {
            std::lock_guard lock(m_);
            events_.push_back(e == ShortcutEvent::Pressed ? "press" : "release");
          }
          if (e == ShortcutEvent::Pressed) on_press_();
        },
        [&main](std::function<void()> task) { main.post(std::move(task)); });
    if (!f) {
      error_ = f.error();
      return;
    }
    facility_ = std::move(*f);
    if (auto r = facility_->register_shortcut(*parse_accelerator(accelerator)); !r) error_ = r.error();
  }
  bool registered() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  std::vector<std::string> events() {
    std::lock_guard lock(m_);
    return events_;
  }
  bool wait_for_events(std::size_t n) {
    return wait_until([&] { return events().size() >= n; }, 5s);
  }

 private:
  std::function<void()> on_press_;
  std::mutex m_;
  std::vector<std::string> events_;
  std::string error_;
  std::unique_ptr<X11GlobalShortcuts> facility_;
};

class HeldKeyPasteTest : public test::PasteDesktopTest {};

TEST_F(HeldKeyPasteTest, APasteWhileTheHotkeyIsStillHeldLandsInTheFocusedWindow) {
  const HeldStop cases[] = {
      {"Ctrl+M", "ctrl+m", "0.5", 0ms},
      {"Ctrl+Shift+KeyK", "ctrl+shift+k", "0.5", 0ms},
      {"Super+KeyK", "super+k", "0.5", 0ms},
      {"Ctrl+Alt+KeyK", "ctrl+alt+k", "0.5", 0ms},
      // Held past the server's auto-repeat delay: the paste among the
      // repeats, and repeats after a paste that let go of Super.
      {"Ctrl+M", "ctrl+m", "2", 1000ms},
      {"Super+KeyK", "super+k", "2", 0ms},
  };
  for (const HeldStop& c : cases) {
    SCOPED_TRACE(std::string(c.accelerator) + " held " + c.hold + " s");
    Target target;
    ASSERT_TRUE(target.ready());
    XTestKeyInjector keys;
    PasteQueue queue(*clipboard_, keys);
    std::jthread paste;
    std::atomic<bool> pasted{false};
    Hotkey hotkey(c.accelerator, main_, [&] {
      // As a stop press does: the text is pasted while the key may still be down.
      paste = std::jthread([&, after = c.paste_after] {
        std::this_thread::sleep_for(after);
        auto r = queue.paste_text("held stop");
        EXPECT_TRUE(r) << r.error();
        pasted = true;
      });
    });
    ASSERT_TRUE(hotkey.registered()) << hotkey.error();

    ASSERT_TRUE(run(std::string("xdotool keydown ") + c.keys + " sleep " + c.hold + " keyup " + c.keys));

    EXPECT_TRUE(target.child.wait_for_line("TEXT held stop", 10s));
    ASSERT_TRUE(wait_until([&] { return pasted.load(); }, 10s));
    ASSERT_TRUE(hotkey.wait_for_events(2));
    // Nothing more: no key of the hold reached the window, and no key is left down.
    EXPECT_EQ(target.child.read_line(300ms), std::nullopt);
    EXPECT_EQ(keys_down(), std::vector<int>{});
    EXPECT_EQ(hotkey.events(), (std::vector<std::string>{"press", "release"}));
  }
}

TEST_F(HeldKeyPasteTest, AHotkeysKeyHeldOnAfterItsModifiersSendsNoRepeatsToTheWindow) {
  const HeldStop cases[] = {
      {"Super+KeyK", "super+k", "1.5", 0ms},
      {"Ctrl+Shift+KeyK", "ctrl+shift+k", "1.5", 0ms},
  };
  for (const HeldStop& c : cases) {
    SCOPED_TRACE(c.accelerator);
    Target target;
    ASSERT_TRUE(target.ready());
    Hotkey hotkey(c.accelerator, main_, [] {});
    ASSERT_TRUE(hotkey.registered()) << hotkey.error();

    // People let go of the modifiers a moment before the key, now and then.
    std::string modifiers = std::string(c.keys).substr(0, std::string(c.keys).rfind('+'));
    ASSERT_TRUE(run(std::string("xdotool keydown ") + c.keys + " sleep 0.2 keyup " + modifiers + " sleep " + c.hold +
                    " keyup k"));

    ASSERT_TRUE(hotkey.wait_for_events(2));
    EXPECT_EQ(target.child.read_line(300ms), std::nullopt);
    EXPECT_EQ(keys_down(), std::vector<int>{});
    EXPECT_EQ(hotkey.events(), (std::vector<std::string>{"press", "release"}));
  }
}

// The person keeps Ctrl down while a paste comes (continuous mode types a
// segment just as they reach for the stop key), then presses M. Their M must
// still be Ctrl+M: the hotkey fires and no "m" is typed. Whether the paste
// waited for them or, held past its wait, went ahead and gave Ctrl back.
TEST_F(HeldKeyPasteTest, CtrlHeldAcrossAPasteStillMakesTheNextKeyAHotkey) {
  struct Case {
    const char* name;
    std::chrono::milliseconds hands_off_wait;
    bool m_before_the_paste;  // M comes while the paste waits, or after it went ahead
  };
  const Case cases[] = {
      {"the paste waits for Ctrl", 2000ms, true},
      {"the paste went ahead while Ctrl was held", 300ms, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Target target;
    ASSERT_TRUE(target.ready());
    XTestKeyInjector keys(c.hands_off_wait);
    PasteQueue queue(*clipboard_, keys);
    Hotkey hotkey("Ctrl+M", main_, [] {});
    ASSERT_TRUE(hotkey.registered()) << hotkey.error();

    ASSERT_TRUE(run("xdotool keydown ctrl"));
    std::atomic<bool> pasted{false};
    std::jthread paste([&] {
      auto r = queue.paste_text("segment");
      EXPECT_TRUE(r) << r.error();
      pasted = true;
    });
    if (c.m_before_the_paste) {
      std::this_thread::sleep_for(300ms);
      EXPECT_FALSE(pasted.load());
    } else {
      ASSERT_TRUE(target.child.wait_for_line("TEXT segment", 10s));
    }
    ASSERT_TRUE(run("xdotool keydown m sleep 0.15 keyup m sleep 0.1 keyup ctrl"));

    ASSERT_TRUE(hotkey.wait_for_events(2));
    EXPECT_EQ(hotkey.events(), (std::vector<std::string>{"press", "release"}));
    ASSERT_TRUE(wait_until([&] { return pasted.load(); }, 10s));
    if (c.m_before_the_paste) {
      EXPECT_TRUE(target.child.wait_for_line("TEXT segment", 10s));
    }
    EXPECT_EQ(target.child.read_line(300ms), std::nullopt);  // no "m", nothing else
    EXPECT_EQ(keys_down(), std::vector<int>{});
  }
}

// A person mashing Ctrl while pastes go out: a Ctrl let go between the
// paste's Ctrl press and its V would turn the paste into a bare "v".
TEST_F(HeldKeyPasteTest, CtrlTappedDuringPastesNeverTurnsOneIntoAV) {
  Target target;
  ASSERT_TRUE(target.ready());
  XTestKeyInjector keys;
  // The waits only space the pastes; every paste puts the same text, so a
  // late restore or a slow paste cannot change what the window gets.
  PasteQueue queue(*clipboard_, keys, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d / 4); });
  constexpr int kPastes = 40;

  std::atomic<bool> done{false};
  std::jthread person([&] {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause_ms(1, 8);
    while (!done) {
      XTestFakeKeyEvent(d, ctrl, True, CurrentTime);
      XFlush(d);
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
      XTestFakeKeyEvent(d, ctrl, False, CurrentTime);
      XFlush(d);
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
    }
    XSync(d, False);
    XCloseDisplay(d);
  });
  for (int i = 0; i < kPastes; ++i) {
    auto r = queue.paste_text("w");
    ASSERT_TRUE(r) << r.error();
  }
  done = true;
  person.join();

  std::string last;
  while (auto line = target.child.read_line(last.size() == kPastes + 5 ? 300ms : 3s)) {
    last = *line;
    ASSERT_EQ(last.find('v'), std::string::npos) << last;
  }
  EXPECT_EQ(last, "TEXT " + std::string(kPastes, 'w'));
  EXPECT_EQ(keys_down(), std::vector<int>{});
}

// A stopped program (a debugger, Ctrl+Z in its terminal) still holds its
// grab. A press of its key must not leave everyone else's keyboard waiting
// for it.
TEST_F(HeldKeyPasteTest, APressOfAStoppedProgramsKeyDoesNotStopTypingElsewhere) {
  Target target;
  ASSERT_TRUE(target.ready());
  test::Child holder({SELVANE_HOTKEY_HOLDER, "Ctrl+M"});
  ASSERT_TRUE(holder.wait_for_line("READY", 10s));
  ASSERT_EQ(kill(holder.pid(), SIGSTOP), 0);

  ASSERT_TRUE(run("xdotool keydown ctrl+m sleep 0.15 keyup m sleep 0.05 keyup ctrl sleep 0.1 type --delay 40 abc"));
  bool typed = target.child.wait_for_line("TEXT abc", 5s);
  kill(holder.pid(), SIGCONT);
  EXPECT_TRUE(typed);
  EXPECT_EQ(keys_down(), std::vector<int>{});
}

// While our key is held, its auto-repeats are ours even when another
// program grabs that key with other modifiers and the person lets go of
// the modifiers first.
TEST_F(HeldKeyPasteTest, RepeatsOfAHeldKeyStayOursWhenAnotherProgramGrabsTheKeyToo) {
  Target target;
  ASSERT_TRUE(target.ready());
  test::Child other({SELVANE_HOTKEY_HOLDER, "Shift+KeyK"});
  ASSERT_TRUE(other.wait_for_line("READY", 10s));
  Hotkey hotkey("Super+KeyK", main_, [] {});
  ASSERT_TRUE(hotkey.registered()) << hotkey.error();

  ASSERT_TRUE(run("xdotool keydown super+k sleep 0.2 keyup super sleep 1.5 keyup k"));

  ASSERT_TRUE(hotkey.wait_for_events(2));
  EXPECT_EQ(target.child.read_line(300ms), std::nullopt);
  EXPECT_EQ(hotkey.events(), (std::vector<std::string>{"press", "release"}));
  EXPECT_EQ(keys_down(), std::vector<int>{});
}

}  // namespace
}  // namespace selvane::platform
