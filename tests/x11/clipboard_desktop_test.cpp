// gtest before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include <fstream>
#include <optional>
#include <thread>

#include "desktop_support.h"
#include "platform/paste_queue.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/xtest_key_injector.h"

namespace selvane::platform {
namespace {

using namespace std::chrono_literals;
using test::run;

std::string xclip_out(const std::string& target = "UTF8_STRING") {
  return run("xclip -o -selection clipboard -t " + target).value_or("(failed)");
}

Window clipboard_owner() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 0;
  Window owner = XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False));
  XCloseDisplay(d);
  return owner;
}

// Puts text on the clipboard from another program (xclip stays until it
// loses the clipboard). xclip may return before its background half owns
// the clipboard, so wait for the owner to change.
void xclip_in(const std::string& text, const std::string& target = "UTF8_STRING") {
  std::string path = testing::TempDir() + "/selvane-clip-in";
  std::ofstream(path, std::ios::binary) << text;
  Window before = clipboard_owner();
  ASSERT_TRUE(run("xclip -i -selection clipboard -t " + target + " " + path + " >/dev/null 2>&1"));
  ASSERT_TRUE(test::wait_until(
      [&] {
        Window now = clipboard_owner();
        return now != 0 && now != before;
      },
      5s));
}

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_display()) GTEST_SKIP() << "needs an X display";
    auto c = X11Clipboard::start();
    ASSERT_TRUE(c) << c.error();
    clipboard_ = std::move(*c);
  }
  std::unique_ptr<X11Clipboard> clipboard_;
};

TEST_F(ClipboardTest, OurTextIsServedToOtherPrograms) {
  const std::string text = "d\xC3\xA9j\xC3\xA0 vu \xE2\x82\xAC 5\nsecond line";
  ASSERT_TRUE(clipboard_->set_text(text));
  EXPECT_EQ(xclip_out(), text);
  EXPECT_EQ(xclip_out("TEXT"), text);
  EXPECT_EQ(xclip_out("STRING"), "d\xE9j\xE0 vu ? 5\nsecond line");
  EXPECT_EQ(xclip_out("TARGETS"), "TARGETS\nTIMESTAMP\nUTF8_STRING\nTEXT\nSTRING\n");
  EXPECT_EQ(clipboard_->text(), text);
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

// At exit the text we own goes to the clipboard manager when one runs, and
// stays readable after our clipboard is gone.
TEST_F(ClipboardTest, AtExitTheClipboardManagerKeepsOurText) {
  struct Case {
    const char* manager;  // the test manager's mode, or nullptr: none runs
    bool owned;           // our text is on the clipboard when we end
    HandOver outcome;
    const char* after;    // the clipboard's text once we are gone
  };
  const Case cases[] = {
      {nullptr, true, HandOver::NoManager, "(failed)"},
      {"save", true, HandOver::Saved, "kept by the manager \xE2\x9C\x93"},
      {"refuse", true, HandOver::Refused, "(failed)"},
      {"silent", true, HandOver::NoAnswer, "(failed)"},
      {"save", false, HandOver::NotOwned, "another program's text"},
  };
  for (const Case& c : cases) {
    // A short limit where its running out is the point; elsewhere one that a
    // manager on a loaded machine answers well within.
    const std::chrono::milliseconds limit = c.outcome == HandOver::NoAnswer ? 700ms : 10s;
    SCOPED_TRACE(std::string(c.manager ? c.manager : "no manager") + (c.owned ? ", owned" : ", not owned"));
    std::optional<test::Child> manager;
    if (c.manager) {
      manager.emplace(std::vector<std::string>{SELVANE_CLIPBOARD_MANAGER, c.manager});
      ASSERT_TRUE(manager->wait_for_line("ready", 10s));
    }
    auto clipboard = X11Clipboard::start();
    ASSERT_TRUE(clipboard) << clipboard.error();
    if (c.owned) {
      ASSERT_TRUE((*clipboard)->set_text("kept by the manager \xE2\x9C\x93"));
    } else {
      ASSERT_TRUE((*clipboard)->set_text("ours for a moment"));
      xclip_in("another program's text");
    }
    auto start = std::chrono::steady_clock::now();
    auto outcome = (*clipboard)->hand_over(limit);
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
      EXPECT_TRUE(manager->wait_for_line("saved 23", 10s));
    }
    clipboard->reset();
    EXPECT_EQ(xclip_out(), c.after);
    manager.reset();  // its clipboard goes with it: the next case starts empty
  }
}

}  // namespace
}  // namespace selvane::platform
