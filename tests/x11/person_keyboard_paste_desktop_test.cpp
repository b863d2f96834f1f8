// Pastes while the person types on a keyboard of their own, a device apart
// from the XTest one our keys come from, and through XTest as a remote
// desktop's keys come: no key is left down on any device, and a paste that
// their keys crossed is never taken for typed.
//
// gtest before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include "desktop_support.h"
#include "paste_desktop_fixture.h"
#include "person_keys.h"
#include "platform/accelerator.h"
#include "platform/paste_queue.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_global_shortcuts.h"
#include "platform/x11/xtest_key_injector.h"

namespace selvane::platform {
namespace {

using namespace std::chrono_literals;
using test::PersonKeys;
using test::wait_until;
using Strings = std::vector<std::string>;

constexpr PersonKeys::From kBothDevices[] = {PersonKeys::From::Keyboard, PersonKeys::From::XTest};

using Target = test::PasteTarget;

bool no_key_down() {
  return wait_until([] { return test::keys_down_anywhere().empty(); }, 3s);
}

class PersonKeyboardPasteTest : public test::PasteDesktopTest {};

// Another process presses Ctrl through XTest and ends without letting go,
// as a program killed while it held the key for the person does.
void ctrl_left_down_by_another_process() {
  const pid_t child = ::fork();
  if (child == 0) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) ::_exit(1);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Control_L), True, CurrentTime);
    XSync(d, False);
    ::_exit(0);
  }
  ::waitpid(child, nullptr, 0);
}

std::string xtest_ctrl() {
  Display* d = XOpenDisplay(nullptr);
  std::string down = "Virtual core XTEST keyboard: " + std::to_string(XKeysymToKeycode(d, XK_Control_L));
  XCloseDisplay(d);
  return down;
}

// A key left down on the XTest device by another process, which the core
// keyboard no longer holds since the person let go of it on their own
// keyboard: it is nobody's, and it would swallow our own Ctrl press, leaving
// a bare V. It is let go before the next paste, and at start-up; a key the
// core keyboard also holds (a remote desktop's) is still someone's.
TEST_F(PersonKeyboardPasteTest, AKeyLeftDownOnTheXTestDeviceByAnotherProcessIsLetGoBeforeTheNextPaste) {
  struct Case {
    const char* name;
    bool person_let_go;  // on their keyboard, after the other process ended
    bool at_start_up;    // let go by the start-up's sweep instead of a paste
  };
  const Case cases[] = {
      {"before a paste", true, false},
      {"at start-up", true, true},
      {"held on the core keyboard too, at start-up", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ctrl_left_down_by_another_process();
    if (c.person_let_go) {
      PersonKeys person(PersonKeys::From::Keyboard);
      ASSERT_TRUE(person.ready());
      person.press("ctrl");
      person.release("ctrl");
      ASSERT_EQ(test::keys_down_anywhere(), Strings{xtest_ctrl()});
    }
    if (c.at_start_up) {
      let_go_of_left_over_keys();
      if (c.person_let_go) {
        EXPECT_TRUE(no_key_down()) << ::testing::PrintToString(test::keys_down_anywhere());
      } else {
        // Still down where it was: another program's key is its own to let go.
        EXPECT_EQ(test::keys_down_anywhere().size(), 2u) << ::testing::PrintToString(test::keys_down_anywhere());
        PersonKeys(PersonKeys::From::XTest).release("ctrl");
        ASSERT_TRUE(no_key_down());
      }
      continue;
    }
    Target target;
    ASSERT_TRUE(target.ready());
    XTestKeyInjector keys(300ms);
    PasteQueue queue(*clipboard_, keys);
    auto pasted = queue.paste_text("whole");
    ASSERT_TRUE(pasted) << pasted.error();
    EXPECT_EQ(*pasted, Pasted::Typed);
    EXPECT_EQ(target.settled(""), "whole");
    EXPECT_TRUE(no_key_down()) << ::testing::PrintToString(test::keys_down_anywhere());
  }
}

// Ctrl held past the wait: the paste goes ahead and presses Ctrl again for
// the person. Once they let go, nothing stays down, on their keyboard's
// device or on ours, and the next paste's Ctrl is a Ctrl again.
TEST_F(PersonKeyboardPasteTest, CtrlHeldPastTheWaitThenLetGoLeavesNoKeyDownAndTheNextPasteLandsWhole) {
  for (PersonKeys::From from : kBothDevices) {
    SCOPED_TRACE(PersonKeys::name(from));
    Target target;
    ASSERT_TRUE(target.ready());
    XTestKeyInjector keys(300ms);
    PasteQueue queue(*clipboard_, keys);
    {
      PersonKeys person(from);
      ASSERT_TRUE(person.ready());
      person.press("ctrl");
      auto first = queue.paste_text("one");
      ASSERT_TRUE(first) << first.error();
      EXPECT_EQ(*first, Pasted::Typed);
      EXPECT_TRUE(target.child.wait_for_line("TEXT one", 10s));
      person.release("ctrl");
    }
    EXPECT_TRUE(no_key_down()) << ::testing::PrintToString(test::keys_down_anywhere());

    auto second = queue.paste_text(" two");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, Pasted::Typed);
    EXPECT_EQ(target.settled(""), "one two");
    EXPECT_TRUE(no_key_down()) << ::testing::PrintToString(test::keys_down_anywhere());
  }
}

// The stop key held on the person's own keyboard while its paste goes out,
// past the wait and past the keyboard's auto-repeat: the paste lands once,
// no repeat of the held key reaches the window or fires the hotkey again,
// and nothing stays down once they let go.
TEST_F(PersonKeyboardPasteTest, AStopKeyHeldOnTheKeyboardStillPastesOnceAndSendsNoRepeats) {
  for (auto hold : {500ms, 2500ms}) {
    SCOPED_TRACE(::testing::PrintToString(hold.count()) + " ms");
    Target target;
    ASSERT_TRUE(target.ready());
    std::mutex m;
    std::vector<std::string> events;
    XTestKeyInjector keys;
    PasteQueue queue(*clipboard_, keys);
    std::jthread paste;
    std::atomic<bool> typed{false};
    auto facility = X11GlobalShortcuts::start(
        [&](const Shortcut&, ShortcutEvent e) {
          std::lock_guard lock(m);
          events.push_back(e == ShortcutEvent::Pressed ? "press" : "release");
          if (e != ShortcutEvent::Pressed) return;
          paste = std::jthread([&] {
            auto r = queue.paste_text("held stop");
            typed = r && *r == Pasted::Typed;
          });
        },
        [this](std::function<void()> task) { main_.post(std::move(task)); });
    ASSERT_TRUE(facility) << facility.error();
    ASSERT_TRUE((*facility)->register_shortcut(*parse_accelerator("Ctrl+M")));
    {
      PersonKeys person(PersonKeys::From::Keyboard);
      ASSERT_TRUE(person.ready());
      person.press("ctrl");
      std::this_thread::sleep_for(30ms);
      person.press("m");
      std::this_thread::sleep_for(hold);
      person.release("m");
      std::this_thread::sleep_for(30ms);
      person.release("ctrl");
    }
    ASSERT_TRUE(wait_until([&] { return typed.load(); }, 10s));
    EXPECT_EQ(target.settled(""), "held stop");
    EXPECT_TRUE(no_key_down()) << ::testing::PrintToString(test::keys_down_anywhere());
    std::lock_guard lock(m);
    EXPECT_EQ(events, (Strings{"press", "release"}));
  }
}

// A key of the person's that comes between the paste's last look at the
// keys held and its last key. Such a key can send the V to our own hotkey
// grab (Ctrl held, M pressed) or make it a bare V (Ctrl let go): either
// way the paste is not called typed, and its text stays on the clipboard.
TEST_F(PersonKeyboardPasteTest, AKeyThatCrossesAPasteLeavesItsTextOnTheClipboard) {
  struct Case {
    const char* name;
    PersonKeys::From from;
    const char* held;     // before the paste and past its wait
    const char* crosses;  // pressed, or let go ("-ctrl"), between look and keys
  };
  const Case cases[] = {
      {"M pressed with Ctrl held, on the keyboard", PersonKeys::From::Keyboard, "ctrl", "m"},
      {"M pressed with Ctrl held, through XTest", PersonKeys::From::XTest, "ctrl", "m"},
      {"Ctrl let go, on the keyboard", PersonKeys::From::Keyboard, "ctrl", "-ctrl"},
      {"Shift pressed, on the keyboard", PersonKeys::From::Keyboard, nullptr, "shift"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Target target;
    ASSERT_TRUE(target.ready());
    int hotkey_presses = 0;
    std::mutex m;
    auto facility = X11GlobalShortcuts::start(
        [&](const Shortcut&, ShortcutEvent e) {
          std::lock_guard lock(m);
          if (e == ShortcutEvent::Pressed) ++hotkey_presses;
        },
        [this](std::function<void()> task) { main_.post(std::move(task)); });
    ASSERT_TRUE(facility) << facility.error();
    ASSERT_TRUE((*facility)->register_shortcut(*parse_accelerator("Ctrl+M")));
    ASSERT_TRUE(clipboard_->set_text("the user's text"));

    PersonKeys person(c.from);
    ASSERT_TRUE(person.ready());
    XTestKeyInjector keys(300ms);
    // Sent through the connection that holds the server, so that it comes
    // exactly between the look and the keys, other programs held back.
    keys.between_look_and_keys([&](Display* holding) {
      std::string key = c.crosses;
      if (key.starts_with('-'))
        person.release_through(holding, key.substr(1));
      else
        person.press_through(holding, key);
    });
    PasteQueue queue(*clipboard_, keys);
    if (c.held) person.press(c.held);

    auto pasted = queue.paste_text("dictated");
    ASSERT_TRUE(pasted) << pasted.error();
    EXPECT_EQ(*pasted, Pasted::LeftOnClipboard);
    EXPECT_EQ(clipboard_->text(), "dictated");
    person.release("m");
    person.release("shift");
    person.release("ctrl");
    EXPECT_TRUE(no_key_down()) << ::testing::PrintToString(test::keys_down_anywhere());
    // The text is still there to paste, after the 600 ms a restore would wait.
    std::this_thread::sleep_for(PasteQueue::kRestoreDelay + 200ms);
    EXPECT_EQ(clipboard_->text(), "dictated");
    std::string typed = target.settled("");
    EXPECT_EQ(typed.find('m'), std::string::npos) << typed;
  }
}

// Keys mashed while pastes go out, from each device, and now and then one
// sent right between a paste's look and its keys. Whatever comes between a
// paste's keys, a paste called typed landed whole, and one that was not left
// its text on the clipboard.
TEST_F(PersonKeyboardPasteTest, AMashedKeyNeverMakesATypedPasteABareVOrNothing) {
  for (PersonKeys::From from : kBothDevices) {
    for (bool let_cross : {false, true}) {
      SCOPED_TRACE(std::string(PersonKeys::name(from)) + (let_cross ? ", Ctrl also inside the hold" : ""));
      Target target;
      ASSERT_TRUE(target.ready());
      XTestKeyInjector keys;
      PersonKeys crosser(from);
      ASSERT_TRUE(crosser.ready());
      std::mt19937 coin(5);
      bool crosser_holds = false;
      if (let_cross)
        keys.between_look_and_keys([&](Display* holding) {
          if (coin() % 2) return;
          if (crosser_holds)
            crosser.release_through(holding, "ctrl");
          else
            crosser.press_through(holding, "ctrl");
          crosser_holds = !crosser_holds;
        });
      PasteQueue queue(*clipboard_, keys, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d / 4); });

      std::atomic<bool> done{false};
      std::jthread person_thread([&] {
        PersonKeys person(from);
        std::mt19937 random(11);
        std::uniform_int_distribution<int> pause_ms(1, 8);
        while (!done) {
          person.press("ctrl");
          std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
          person.release("ctrl");
          std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
        }
      });
      // Each word is the paste's own; a crossed paste may have typed its
      // word, a bare "v" or nothing, so it is the typed ones that are checked.
      std::vector<std::string> typed;
      int crossed = 0;
      for (int i = 0; i < 15; ++i) {
        const std::string word = "w" + std::to_string(i) + " ";
        auto pasted = queue.paste_text(word);
        ASSERT_TRUE(pasted) << pasted.error();
        if (*pasted == Pasted::Typed) {
          typed.push_back(word);
        } else {
          ++crossed;
          EXPECT_EQ(clipboard_->text(), word);
        }
      }
      std::string window;
      auto all_typed_landed = [&] {
        std::size_t at = 0;
        for (const std::string& word : typed) {
          at = window.find(word, at);
          if (at == std::string::npos) return false;
          at += word.size();
        }
        return true;
      };
      while (!all_typed_landed())
        if (auto line = target.child.read_line(10s)) window = line->substr(std::string("TEXT ").size());
        else break;
      window = target.settled(window);
      EXPECT_TRUE(all_typed_landed()) << "typed " << ::testing::PrintToString(typed) << ", window: " << window;
      // A bare V comes only from a paste that was not called typed.
      EXPECT_LE(std::count(window.begin(), window.end(), 'v'), crossed) << window;
      done = true;
      person_thread.join();
      if (crosser_holds) crosser.release("ctrl");
      if (!let_cross) {
        EXPECT_EQ(crossed, 0);
      }
      EXPECT_TRUE(no_key_down()) << ::testing::PrintToString(test::keys_down_anywhere());
    }
  }
}

}  // namespace
}  // namespace selvane::platform
