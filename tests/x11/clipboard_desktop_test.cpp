// gtest before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "desktop_support.h"
#include "paste_desktop_fixture.h"
#include "person_keys.h"
#include "platform/fake_key_injector.h"
#include "platform/paste_queue.h"
#include "platform/x11/clipboard_at_exit.h"
#include "platform/x11/clipboard_keeper.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/xtest_key_injector.h"

namespace selvane::platform {
namespace {

using namespace std::chrono_literals;
using test::run;

std::string xclip_out(const std::string& target = "UTF8_STRING") {
  return run("xclip -o -selection clipboard -t " + target).value_or("(failed)");
}

Window selection_owner(const char* selection) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 0;
  Window owner = XGetSelectionOwner(d, XInternAtom(d, selection, False));
  XCloseDisplay(d);
  return owner;
}

Window clipboard_owner() { return selection_owner("CLIPBOARD"); }

// Puts text on the clipboard from another program (xclip stays until it
// loses the clipboard). xclip may return before its background half owns
// the clipboard, so wait for the owner to change (unless a clipboard manager
// takes every copy over at once: the caller then waits for that).
void xclip_in(const std::string& text, const std::string& target = "UTF8_STRING", bool wait_for_owner = true) {
  std::string path = testing::TempDir() + "/selvane-clip-in";
  std::ofstream(path, std::ios::binary) << text;
  Window before = clipboard_owner();
  ASSERT_TRUE(run("xclip -i -selection clipboard -t " + target + " " + path + " >/dev/null 2>&1"));
  if (!wait_for_owner) return;
  ASSERT_TRUE(test::wait_until(
      [&] {
        Window now = clipboard_owner();
        return now != 0 && now != before;
      },
      5s));
}

class ClipboardTest : public test::PasteDesktopTest {};

TEST_F(ClipboardTest, OurTextIsServedToOtherPrograms) {
  const std::string text = "d\xC3\xA9j\xC3\xA0 vu \xE2\x82\xAC 5\nsecond line";
  ASSERT_TRUE(clipboard_->set_text(text));
  EXPECT_EQ(xclip_out(), text);
  EXPECT_EQ(xclip_out("TEXT"), text);
  EXPECT_EQ(xclip_out("STRING"), "d\xE9j\xE0 vu ? 5\nsecond line");
  EXPECT_EQ(xclip_out("TARGETS"), "TARGETS\nTIMESTAMP\nMULTIPLE\nUTF8_STRING\nTEXT\nSTRING\n");
  EXPECT_EQ(clipboard_->text(), text);
}

// ICCCM's MULTIPLE: each (target, property) pair of the requestor's list is
// converted; a target we cannot give gets None in the list we write back.
TEST_F(ClipboardTest, AMultipleRequestIsAnsweredTargetByTarget) {
  const std::string text = "d\xC3\xA9j\xC3\xA0 vu";
  ASSERT_TRUE(clipboard_->set_text(text));
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  auto atom = [&](const char* name) { return XInternAtom(d, name, False); };
  const Atom utf8 = atom("UTF8_STRING"), png = atom("image/png"), list = atom("TEST_MULTIPLE");
  const Atom into[] = {atom("TEST_INTO_1"), atom("TEST_INTO_2"), atom("TEST_INTO_3")};
  long pairs[] = {static_cast<long>(utf8), static_cast<long>(into[0]), static_cast<long>(png),
                  static_cast<long>(into[1]), static_cast<long>(XA_STRING), static_cast<long>(into[2])};
  XChangeProperty(d, w, list, atom("ATOM_PAIR"), 32, PropModeReplace, reinterpret_cast<unsigned char*>(pairs), 6);
  XConvertSelection(d, atom("CLIPBOARD"), atom("MULTIPLE"), list, w, CurrentTime);
  XFlush(d);
  XEvent e{};
  ASSERT_TRUE(test::wait_until([&] { return XCheckTypedWindowEvent(d, w, SelectionNotify, &e); }, 5s));
  EXPECT_EQ(e.xselection.property, list);

  auto read = [&](Atom property) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, w, property, 0, 1 << 20, False, AnyPropertyType, &type, &format, &count, &after, &data);
    std::vector<unsigned long> atoms;
    std::string bytes;
    if (data && format == 32) {
      auto* first = reinterpret_cast<unsigned long*>(data);  // Xlib hands 32-bit items as longs
      atoms.assign(first, first + count);
    }
    if (data && format == 8) bytes.assign(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    return std::pair{atoms, bytes};
  };
  EXPECT_EQ(read(list).first, (std::vector<unsigned long>{utf8, into[0], png, None, XA_STRING, into[2]}));
  EXPECT_EQ(read(into[0]).second, text);
  EXPECT_EQ(read(into[2]).second, "d\xE9j\xE0 vu");
  XCloseDisplay(d);
}

TEST_F(ClipboardTest, ReadsTheTextOfAnotherProgram) {
  xclip_in("from another program \xE2\x9C\x93");
  EXPECT_EQ(clipboard_->text(), "from another program \xE2\x9C\x93");
  xclip_in("latin \xE9t\xE9", "STRING");
  EXPECT_EQ(clipboard_->text(), "latin \xC3\xA9t\xC3\xA9");
}

TEST_F(ClipboardTest, LargeTextsGoBothWays) {
  std::string big;
  for (int i = 0; big.size() < 3'000'000; ++i) big += "line " + std::to_string(i) + " \xC3\xA9\n";
  ASSERT_TRUE(clipboard_->set_text(big));
  EXPECT_TRUE(xclip_out() == big);

  std::string other = big.substr(0, 2'500'000) + "end";
  xclip_in(other);
  auto read = clipboard_->text();
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->size(), other.size());
  EXPECT_TRUE(*read == other);
}

TEST_F(ClipboardTest, NonTextAndEmptyClipboardsHaveNoText) {
  xclip_in("\x89PNG not really", "image/png");
  auto picture = clipboard_->text();
  ASSERT_FALSE(picture);
  EXPECT_EQ(picture.error(), "the clipboard holds no text");

  // Our owner window goes with the clipboard object: nobody owns it then.
  ASSERT_TRUE(clipboard_->set_text("short-lived"));
  clipboard_.reset();
  auto fresh = X11Clipboard::start();
  ASSERT_TRUE(fresh);
  auto empty = (*fresh)->text();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "the clipboard is empty");
}

TEST_F(ClipboardTest, AnOwnerThatNeverAnswersEndsInAnErrorNotAHang) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  Window silent = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  Window before = clipboard_owner();
  XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), silent, CurrentTime);
  XSync(d, False);
  ASSERT_TRUE(test::wait_until([&] { return clipboard_owner() != before; }, 5s));

  auto read = clipboard_->text();  // nobody reads `d`'s requests
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "the clipboard's owner did not answer in time");
  XCloseDisplay(d);
}

TEST_F(ClipboardTest, CtrlVPastesIntoTheFocusedWindowAndTheOldTextComesBack) {
  test::Child target({SELVANE_PASTE_TARGET, "Paste target"});
  ASSERT_TRUE(target.started());
  auto ready = target.read_line(10s);
  ASSERT_TRUE(ready && ready->starts_with("READY")) << ready.value_or("(nothing)");

  xclip_in("old text");
  XTestKeyInjector keys;
  PasteQueue queue(*clipboard_, keys);
  ASSERT_TRUE(queue.paste_text("pasted by selvane\nsecond line"));

  EXPECT_TRUE(target.wait_for_line("TEXT pasted by selvane\\nsecond line", 5s));
  EXPECT_EQ(xclip_out(), "old text");
}

TEST_F(ClipboardTest, AModifierTheUserStillHoldsDoesNotSpoilTheCtrlV) {
  test::Child target({SELVANE_PASTE_TARGET, "Paste target"});
  ASSERT_TRUE(target.started());
  auto ready = target.read_line(10s);
  ASSERT_TRUE(ready && ready->starts_with("READY")) << ready.value_or("(nothing)");

  // Say Alt of a push-to-talk combination is still down: Ctrl+Alt+V would
  // paste nothing.
  ASSERT_TRUE(run("xdotool keydown alt"));
  XTestKeyInjector keys;
  PasteQueue queue(*clipboard_, keys);
  auto pasted = queue.paste_text("despite alt");
  (void)run("xdotool keyup alt");
  ASSERT_TRUE(pasted) << pasted.error();
  EXPECT_TRUE(target.wait_for_line("TEXT despite alt", 5s));
}

// The test clipboard manager in `mode` (none for nullptr), once it is ready.
void start_manager(std::optional<test::Child>& manager, const char* mode) {
  if (!mode) return;
  manager.emplace(std::vector<std::string>{SELVANE_CLIPBOARD_MANAGER, mode});
  ASSERT_TRUE(manager->wait_for_line("ready", 10s));
}

std::string large_text() {
  std::string big;
  for (int i = 0; big.size() < 3'000'000; ++i) big += "line " + std::to_string(i) + " \xC3\xA9\n";
  return big;
}

// At exit the text we own goes to the clipboard manager when one runs, and
// stays readable after our clipboard is gone. The test manager fetches the
// way desktop managers do: everything in one MULTIPLE conversion.
TEST_F(ClipboardTest, AtExitTheClipboardManagerKeepsOurText) {
  struct Case {
    const char* manager;  // the test manager's mode, or nullptr: none runs
    bool owned;           // our text is on the clipboard when we end
    HandOver outcome;
    bool large = false;   // a text the manager fetches in INCR chunks
  };
  const Case cases[] = {
      {nullptr, true, HandOver::NoManager},
      {"save", true, HandOver::Saved},
      {"save", true, HandOver::Saved, true},
      {"refuse", true, HandOver::Refused},
      {"silent", true, HandOver::NoAnswer},
      {"save", false, HandOver::NotOwned},
  };
  const std::string big = large_text();
  for (const Case& c : cases) {
    // A short limit where its running out is the point; elsewhere one that a
    // manager on a loaded machine answers well within.
    const std::chrono::milliseconds limit = c.outcome == HandOver::NoAnswer ? 700ms : 10s;
    SCOPED_TRACE(std::string(c.manager ? c.manager : "no manager") + (c.owned ? ", owned" : ", not owned") +
                 (c.large ? ", large" : ""));
    const std::string text = c.large ? big : "kept by the manager \xE2\x9C\x93";
    std::optional<test::Child> manager;
    ASSERT_NO_FATAL_FAILURE(start_manager(manager, c.manager));
    auto clipboard = X11Clipboard::start();
    ASSERT_TRUE(clipboard) << clipboard.error();
    if (c.owned) {
      ASSERT_TRUE((*clipboard)->set_text(text));
    } else {
      ASSERT_TRUE((*clipboard)->set_text("ours for a moment"));
      xclip_in("another program's text");
    }
    auto start = std::chrono::steady_clock::now();
    auto outcome = (*clipboard)->hand_over(X11Clipboard::Clock::now() + limit);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, c.outcome);
    if (c.outcome == HandOver::NoAnswer) {
      EXPECT_GE(took, limit);
      EXPECT_LT(took, limit + 3s);
    } else {
      EXPECT_LT(took, limit);
    }
    if (c.outcome == HandOver::Saved) {
      EXPECT_TRUE(manager->wait_for_line("saved " + std::to_string(text.size()), 10s));
    }
    clipboard->reset();
    const std::string after = c.outcome == HandOver::Saved ? text
                              : c.owned                    ? "(failed)"
                                                           : "another program's text";
    EXPECT_TRUE(xclip_out() == after) << "holds " << xclip_out().size() << " bytes";
    manager.reset();  // its clipboard goes with it: the next case starts empty
  }
}

// xfsettingsd (Debian's xfce4-settings) as the desktop's clipboard manager,
// for as long as the object lives.
class DesktopClipboardManager {
 public:
  DesktopClipboardManager()
      : child_({"/bin/sh", "-c", "exec env NO_AT_BRIDGE=1 xfsettingsd --disable-wm-check --replace 2>/dev/null"}) {}
  // Waits until it owns CLIPBOARD_MANAGER.
  bool ready() {
    return child_.started() && test::wait_until([] { return selection_owner("CLIPBOARD_MANAGER") != 0; }, 20s);
  }

 private:
  test::Child child_;
};

TEST_F(ClipboardTest, AtExitTheDesktopsClipboardManagerKeepsOurText) {
  if (!test::run("command -v xfsettingsd >/dev/null"))
    FAIL() << "xfsettingsd is missing (xfce4-settings): run scripts/setup";
  clipboard_.reset();
  DesktopClipboardManager manager;
  ASSERT_TRUE(manager.ready());
  for (const std::string& text : {std::string("kept by xfsettingsd \xE2\x9C\x93"), large_text()}) {
    SCOPED_TRACE(std::to_string(text.size()) + " bytes");
    auto clipboard = X11Clipboard::start();
    ASSERT_TRUE(clipboard) << clipboard.error();
    ASSERT_TRUE((*clipboard)->set_text(text));
    auto outcome = (*clipboard)->hand_over(X11Clipboard::Clock::now() + 10s);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, HandOver::Saved);
    clipboard->reset();
    auto kept = xclip_out();
    EXPECT_TRUE(kept == text) << "holds " << kept.size() << " bytes: " << kept.substr(0, 40);
  }
}

// A copy the user makes while a paste waits to put the earlier text back
// stays; without one, the earlier text comes back. A clipboard manager that
// takes every copy over (the stand-in's `take` mode) holds the pasted text
// by the time of the restore: a copy of our text still counts as ours, and
// the user's copy that it took over still stays. So too with the desktop's
// own manager (xfsettingsd).
TEST_F(ClipboardTest, TheRestoreLeavesACopyTheUserMadeMeanwhile) {
  if (!test::run("command -v xfsettingsd >/dev/null"))
    FAIL() << "xfsettingsd is missing (xfce4-settings): run scripts/setup";
  enum class Manager { Nobody, TakesEveryCopy, Desktop };
  struct Case {
    Manager manager;
    bool copy;  // the user copies 0.1 s after the paste's keys
  };
  const Case cases[] = {
      {Manager::Nobody, false},    {Manager::Nobody, true},    {Manager::TakesEveryCopy, false},
      {Manager::TakesEveryCopy, true}, {Manager::Desktop, false}, {Manager::Desktop, true},
  };
  const std::string earlier = "the earlier text", dictated = "the dictated words",
                    copy = "what the user copied just now";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.manager == Manager::Nobody             ? "no manager"
                             : c.manager == Manager::TakesEveryCopy ? "a manager that takes every copy"
                                                                    : "xfsettingsd") +
                 (c.copy ? ", a copy" : ", no copy"));
    clipboard_.reset();
    std::optional<test::Child> taker;
    std::optional<DesktopClipboardManager> desktop;
    if (c.manager == Manager::TakesEveryCopy) {
      taker.emplace(std::vector<std::string>{SELVANE_CLIPBOARD_MANAGER, "take"});
      ASSERT_TRUE(taker->wait_for_line("ready", 10s));
    } else if (c.manager == Manager::Desktop) {
      desktop.emplace();
      ASSERT_TRUE(desktop->ready());
    }
    // The stand-in has taken a text over once it says so.
    auto taken = [&](const std::string& text) {
      return !taker || taker->wait_for_line("took " + std::to_string(text.size()), 10s);
    };
    auto started = X11Clipboard::start();
    ASSERT_TRUE(started) << started.error();
    clipboard_ = std::move(*started);
    xclip_in(earlier, "UTF8_STRING", !taker);
    ASSERT_TRUE(taken(earlier));

    FakeKeyInjector keys;
    bool meanwhile_ok = true;
    PasteQueue queue(*clipboard_, keys, [&](std::chrono::milliseconds d) {
      if (d != PasteQueue::kRestoreDelay) return std::this_thread::sleep_for(d);
      meanwhile_ok = taken(dictated);
      std::this_thread::sleep_for(100ms);
      if (c.copy) {
        xclip_in(copy, "UTF8_STRING", !taker);
        meanwhile_ok = meanwhile_ok && taken(copy);
      }
    });
    ASSERT_TRUE(queue.paste_text(dictated));
    ASSERT_TRUE(meanwhile_ok);

    EXPECT_EQ(xclip_out(), c.copy ? copy : earlier);
    clipboard_.reset();
  }
}

// Owns the clipboard from a thread of its own and answers UTF8_STRING with
// an INCR transfer whose chunks trickle in, one every 100 ms, for up to 15 s.
class TricklingOwner {
 public:
  TricklingOwner() {
    d_ = XOpenDisplay(nullptr);
    if (!d_) return;
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    Window before = clipboard_owner();
    XSetSelectionOwner(d_, XInternAtom(d_, "CLIPBOARD", False), w_, CurrentTime);
    XSync(d_, False);
    owned_ = test::wait_until([&] { return clipboard_owner() != before; }, 5s);
    thread_ = std::thread([this] { serve(); });
  }
  ~TricklingOwner() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (d_) XCloseDisplay(d_);
  }
  bool owned() const { return owned_; }
  // The UTF8_STRING requests it has begun to answer.
  int requests() const { return requests_; }

 private:
  void serve() {
    const Atom incr = XInternAtom(d_, "INCR", False), utf8 = XInternAtom(d_, "UTF8_STRING", False);
    Window requestor = 0;
    Atom property = 0;
    auto next_chunk = std::chrono::steady_clock::time_point::max();
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      while (XPending(d_)) {
        XEvent e;
        XNextEvent(d_, &e);
        if (e.type == SelectionRequest) {
          XSelectionRequestEvent& r = e.xselectionrequest;
          XSelectionEvent n{};
          n.type = SelectionNotify;
          n.requestor = r.requestor;
          n.selection = r.selection;
          n.target = r.target;
          n.time = r.time;
          n.property = None;
          if (r.target == utf8) {
            ++requests_;
            requestor = r.requestor;
            property = r.property;
            XSelectInput(d_, requestor, PropertyChangeMask);
            long size = 1 << 20;
            XChangeProperty(d_, requestor, property, incr, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&size), 1);
            n.property = property;
          }
          XSendEvent(d_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&n));
          XFlush(d_);
        } else if (e.type == PropertyNotify && e.xproperty.window == requestor &&
                   e.xproperty.atom == property && e.xproperty.state == PropertyDelete) {
          next_chunk = std::chrono::steady_clock::now() + 100ms;  // the reader wants more
        }
      }
      if (std::chrono::steady_clock::now() >= next_chunk) {
        static const char chunk[] = "trickle ";
        XChangeProperty(d_, requestor, property, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(chunk), sizeof chunk - 1);
        XFlush(d_);
        next_chunk = std::chrono::steady_clock::time_point::max();
      }
      std::this_thread::sleep_for(5ms);
    }
  }

  Display* d_ = nullptr;
  Window w_ = 0;
  bool owned_ = false;
  std::atomic<int> requests_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// An owner that keeps trickling INCR chunks holds neither a read past its
// time limit nor the exit's hand-over past its deadline.
TEST_F(ClipboardTest, ATricklingOwnerHoldsNeitherAReadNorTheExit) {
  TricklingOwner owner;
  ASSERT_TRUE(owner.owned());
  auto start = std::chrono::steady_clock::now();
  auto read = clipboard_->text();
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "the clipboard's owner did not answer in time");
  EXPECT_LT(took, X11Clipboard::kReadLimit + 3s);

  // The exit comes while a paste's read of the clipboard is under way.
  std::jthread paste_read([&] { (void)clipboard_->text(); });
  ASSERT_TRUE(test::wait_until([&] { return owner.requests() == 2; }, 5s));
  start = std::chrono::steady_clock::now();
  auto outcome = clipboard_->hand_over(X11Clipboard::Clock::now() + X11Clipboard::kHandOverLimit);
  took = std::chrono::steady_clock::now() - start;
  paste_read.join();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_LT(took, X11Clipboard::kHandOverLimit + 3s);

  // A deadline that comes before the read's own limit ends the wait for it.
  std::jthread next_read([&] { (void)clipboard_->text(); });
  ASSERT_TRUE(test::wait_until([&] { return owner.requests() == 3; }, 5s));
  start = std::chrono::steady_clock::now();
  outcome = clipboard_->hand_over(X11Clipboard::Clock::now() + 200ms);
  took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, HandOver::NoAnswer);
  EXPECT_LT(took, X11Clipboard::kReadLimit);
}

// An exit that comes while a paste waits to put the user's text back lets
// that restore happen first: the manager keeps the user's text, not the
// dictated one.
TEST_F(ClipboardTest, AnExitDuringAPastesRestoreHandsOverTheUsersText) {
  test::Child manager({SELVANE_CLIPBOARD_MANAGER, "save"});
  ASSERT_TRUE(manager.wait_for_line("ready", 10s));
  const std::string users = "the user's own text";
  xclip_in(users);
  FakeKeyInjector keys;
  std::promise<void> restoring;
  PasteQueue queue(*clipboard_, keys, [&](std::chrono::milliseconds d) {
    if (d == PasteQueue::kRestoreDelay) restoring.set_value();
    std::this_thread::sleep_for(d);
  });
  std::jthread paste([&] { ASSERT_TRUE(queue.paste_text("the dictated text")); });
  ASSERT_EQ(restoring.get_future().wait_for(10s), std::future_status::ready);

  // A deadline a loaded machine meets: what counts here is what is handed over.
  auto outcome = hand_clipboard_over(queue, *clipboard_, X11Clipboard::Clock::now() + 10s,
                                     PasteQueue::ThenPastes::Stop).hand_over;
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, HandOver::Saved);
  EXPECT_TRUE(manager.wait_for_line("saved " + std::to_string(users.size()), 10s));
  paste.join();
  clipboard_.reset();
  EXPECT_EQ(xclip_out(), users);
}

// The program quits while a paste waits for the person to let go of the
// key they hold on their keyboard: the paste goes ahead at once, its
// restore puts the user's text back, and the exit hands that text over,
// all within the exit's own limit.
TEST_F(ClipboardTest, AQuitWhileAPasteWaitsForHeldKeysKeepsTheUsersText) {
  test::Child manager({SELVANE_CLIPBOARD_MANAGER, "save"});
  ASSERT_TRUE(manager.wait_for_line("ready", 10s));
  const std::string users = "the user's own text";
  xclip_in(users);
  test::PersonKeys person(test::PersonKeys::From::Keyboard);
  ASSERT_TRUE(person.ready());
  person.press("shift");
  XTestKeyInjector keys;
  PasteQueue queue(*clipboard_, keys);
  std::jthread paste([&] { ASSERT_TRUE(queue.paste_text("the dictated text")); });
  // Into the wait for the person's keys.
  std::this_thread::sleep_for(PasteQueue::kSettle + 300ms);

  auto outcome = hand_clipboard_over(queue, *clipboard_, X11Clipboard::Clock::now() + X11Clipboard::kHandOverLimit,
                                     PasteQueue::ThenPastes::Stop).hand_over;
  person.release("shift");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, HandOver::Saved);
  EXPECT_TRUE(manager.wait_for_line("saved " + std::to_string(users.size()), 10s));
  paste.join();
  clipboard_.reset();
  EXPECT_EQ(xclip_out(), users);
}

// A paste that is still putting the user's text back when the exit's
// deadline comes: the outcome says so (the manager was never asked), and
// its log line names the paste, not the clipboard manager.
TEST_F(ClipboardTest, APasteThatOutlastsTheExitsDeadlineIsNamedAsSuch) {
  test::Child manager({SELVANE_CLIPBOARD_MANAGER, "save"});
  ASSERT_TRUE(manager.wait_for_line("ready", 10s));
  xclip_in("the user's own text");
  FakeKeyInjector keys;
  std::promise<void> restoring;
  std::promise<void> go_on;
  auto going_on = go_on.get_future().share();
  PasteQueue queue(*clipboard_, keys, [&](std::chrono::milliseconds d) {
    if (d != PasteQueue::kRestoreDelay) return;
    restoring.set_value();
    going_on.wait();
  });
  std::jthread paste([&] { ASSERT_TRUE(queue.paste_text("the dictated text")); });
  ASSERT_EQ(restoring.get_future().wait_for(10s), std::future_status::ready);

  auto outcome = hand_clipboard_over(queue, *clipboard_, X11Clipboard::Clock::now() + 300ms,
                                     PasteQueue::ThenPastes::Stop).hand_over;
  go_on.set_value();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, HandOver::PasteUnderWay);
  EXPECT_EQ(hand_over_note(outcome),
            "a paste under way did not end in time; clipboard not handed to the clipboard manager");
  paste.join();
}

// The keepers running on this display.
std::vector<pid_t> keepers() { return test::processes_running(SELVANE_CLIPBOARD_KEEPER); }

// Our text outlives us at exit: a clipboard manager that takes it keeps it,
// and where none runs, or one will not take it, the keeper serves it in
// every form we served it (large texts in INCR chunks) until another program
// copies; then it ends. All within the exit's limit.
TEST_F(ClipboardTest, AtExitOurTextOutlivesUsWithOrWithoutAClipboardManager) {
  struct Case {
    const char* manager;  // the test manager's mode, or nullptr: none runs
    HandOver outcome;
    bool keeper;          // the keeper serves our text
    bool large = false;
  };
  const Case cases[] = {
      {nullptr, HandOver::NoManager, true},  {nullptr, HandOver::NoManager, true, true},
      {"refuse", HandOver::Refused, true},   {"silent", HandOver::NoAnswer, true},
      {"save", HandOver::Saved, false},      {"take", HandOver::NotOwned, false},
  };
  const std::string big = large_text();
  clipboard_.reset();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.manager ? c.manager : "no manager") + (c.large ? ", large" : ""));
    const std::string text = c.large ? big : "kept after us \xE2\x9C\x93";
    std::optional<test::Child> manager;
    ASSERT_NO_FATAL_FAILURE(start_manager(manager, c.manager));
    auto clipboard = X11Clipboard::start();
    ASSERT_TRUE(clipboard) << clipboard.error();
    ASSERT_TRUE((*clipboard)->set_text(text));
    // The manager that takes every copy has ours before we end.
    if (c.outcome == HandOver::NotOwned) {
      ASSERT_TRUE(manager->wait_for_line("took " + std::to_string(text.size()), 10s));
    }
    FakeKeyInjector keys;
    PasteQueue queue(**clipboard, keys);

    const auto start = std::chrono::steady_clock::now();
    auto left = hand_clipboard_over(queue, **clipboard, X11Clipboard::Clock::now() + X11Clipboard::kHandOverLimit,
                                    PasteQueue::ThenPastes::Stop, SELVANE_CLIPBOARD_KEEPER);
    const auto took = std::chrono::steady_clock::now() - start;
    clipboard->reset();  // our own owner goes with the program
    ASSERT_TRUE(left.hand_over) << left.hand_over.error();
    EXPECT_EQ(*left.hand_over, c.outcome);
    EXPECT_LT(took, X11Clipboard::kHandOverLimit + 3s);
    EXPECT_EQ(left.keeping.has_value(), c.keeper);
    if (left.keeping) {
      ASSERT_TRUE(*left.keeping) << left.keeping->error();
      EXPECT_EQ(**left.keeping, Keeping::Kept);
    }
    if (c.outcome == HandOver::Saved) {
      EXPECT_TRUE(manager->wait_for_line("saved " + std::to_string(text.size()), 10s));
    }

    EXPECT_EQ(keepers().size(), c.keeper ? 1u : 0u);
    EXPECT_TRUE(xclip_out() == text) << "holds " << xclip_out().size() << " bytes";
    if (c.keeper && !c.large) {
      EXPECT_EQ(xclip_out("STRING"), "kept after us ?");
      EXPECT_EQ(xclip_out("TARGETS"), "TARGETS\nTIMESTAMP\nMULTIPLE\nUTF8_STRING\nTEXT\nSTRING\n");
    }
    if (c.keeper) {
      xclip_in("another program's copy");
      EXPECT_TRUE(test::wait_until([] { return keepers().empty(); }, 10s));
      EXPECT_EQ(xclip_out(), "another program's copy");
    }
    manager.reset();  // its clipboard goes with it: the next case starts empty
  }
}

// A copy the person makes after our last look at the clipboard, before the
// keeper takes it, stays theirs: the keeper takes the clipboard only as of
// the time we took it, and ends.
TEST_F(ClipboardTest, AKeeperNeverTakesOverACopyMadeAfterOurs) {
  ASSERT_TRUE(clipboard_->set_text("ours"));
  auto owned = clipboard_->owned_text(X11Clipboard::Clock::now() + 10s);
  ASSERT_TRUE(owned) << owned.error();
  ASSERT_TRUE(owned->has_value());
  EXPECT_EQ((*owned)->text, "ours");
  xclip_in("the person's copy");

  auto kept = start_clipboard_keeper(SELVANE_CLIPBOARD_KEEPER, **owned, X11Clipboard::Clock::now() + 10s);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, Keeping::TakenMeanwhile);
  EXPECT_EQ(xclip_out(), "the person's copy");
  EXPECT_TRUE(test::wait_until([] { return keepers().empty(); }, 10s));
  // Nothing is ours any more: at exit nothing is kept.
  auto none = clipboard_->owned_text(X11Clipboard::Clock::now() + 10s);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());
}

// A keeper that cannot keep our text holds the exit no longer than its
// limit, and the log says why: one that is missing, and one that never
// answers (a program that only sleeps stands in for one held up).
TEST_F(ClipboardTest, AKeeperThatCannotKeepOurTextHoldsTheExitNoLonger) {
  const std::string dir = testing::TempDir() + "/selvane-keepers";
  std::filesystem::create_directories(dir);
  const std::string sleeper = dir + "/sleeping-keeper", sleeper_pid = dir + "/sleeping-keeper.pid";
  std::ofstream(sleeper) << "#!/bin/sh\necho $$ > " << sleeper_pid << "\nexec sleep 60\n";
  std::filesystem::permissions(sleeper, std::filesystem::perms::owner_all);
  struct Case {
    std::string keeper;
    std::string note;
  };
  const Case cases[] = {
      {dir + "/missing", "clipboard not kept after the program ends: cannot start " + dir +
                             "/missing: No such file or directory"},
      {sleeper, "clipboard not kept after the program ends: the keeper did not take the clipboard in time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keeper);
    ASSERT_TRUE(clipboard_->set_text("ours at the end"));
    FakeKeyInjector keys;
    PasteQueue queue(*clipboard_, keys);
    const auto start = std::chrono::steady_clock::now();
    auto left = hand_clipboard_over(queue, *clipboard_, X11Clipboard::Clock::now() + X11Clipboard::kHandOverLimit,
                                    PasteQueue::ThenPastes::Stop, c.keeper);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, X11Clipboard::kHandOverLimit + 3s);
    ASSERT_TRUE(left.hand_over) << left.hand_over.error();
    EXPECT_EQ(*left.hand_over, HandOver::NoManager);
    ASSERT_TRUE(left.keeping);
    EXPECT_EQ(keeping_note(*left.keeping), c.note);
    EXPECT_EQ(xclip_out(), "ours at the end");  // still ours while we run
  }
  std::string pid;
  std::ifstream(sleeper_pid) >> pid;
  ASSERT_FALSE(pid.empty());
  ::kill(std::stoi(pid), SIGKILL);
}

// The keeper ends with the display it serves on, even with nobody taking
// the clipboard from it.
TEST(ClipboardKeeper, EndsWhenItsDisplayCloses) {
  auto found = test::run("command -v Xvfb");
  ASSERT_TRUE(found && !found->empty()) << "Xvfb is missing: run scripts/setup";
  auto xvfb = std::make_unique<test::Child>(std::vector<std::string>{
      found->substr(0, found->find('\n')), "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "320x240x24"});
  ASSERT_TRUE(xvfb->started());
  auto number = xvfb->read_line(30s);
  ASSERT_TRUE(number) << "Xvfb did not start";
  const std::string ours = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  ::setenv("DISPLAY", (":" + *number).c_str(), 1);
  std::vector<pid_t> running;
  {
    auto clipboard = X11Clipboard::start();
    ASSERT_TRUE(clipboard) << clipboard.error();
    ASSERT_TRUE((*clipboard)->set_text("on a display that closes"));
    auto owned = (*clipboard)->owned_text(X11Clipboard::Clock::now() + 10s);
    ASSERT_TRUE(owned && owned->has_value());
    auto kept = start_clipboard_keeper(SELVANE_CLIPBOARD_KEEPER, **owned, X11Clipboard::Clock::now() + 10s);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, Keeping::Kept);
    running = keepers();
  }
  ::setenv("DISPLAY", ours.c_str(), 1);
  ASSERT_EQ(running.size(), 1u);
  xvfb.reset();  // the display closes
  EXPECT_TRUE(test::wait_until([&] { return test::process_ended(running[0]); }, 10s));
}

}  // namespace
}  // namespace selvane::platform
