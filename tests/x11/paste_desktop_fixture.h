#pragma once
// What the desktop tests that paste share: a focused text window that
// reports its text, and our clipboard.
//
// gtest before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "desktop_support.h"
#include "platform/x11/x11_clipboard.h"

namespace selvane::test {

// The text window, focused: "READY" once shown, then "TEXT <content>" at
// every change.
struct PasteTarget {
  Child child{{SELVANE_PASTE_TARGET, "Paste target"}};
  bool ready() {
    auto line = child.started() ? child.read_line(std::chrono::seconds(10)) : std::nullopt;
    return line && line->starts_with("READY");
  }
  // The window's text once it has not changed for `quiet`; `last` if it
  // did not change at all.
  std::string settled(std::string last, std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
    while (auto line = child.read_line(quiet)) last = line->substr(std::string("TEXT ").size());
    return last;
  }
};

class PasteDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "needs an X display";
    auto c = platform::X11Clipboard::start();
    ASSERT_TRUE(c) << c.error();
    clipboard_ = std::move(*c);
  }

  std::unique_ptr<platform::X11Clipboard> clipboard_;
  TaskThread main_;  // stands in for the GTK main thread
};

}  // namespace selvane::test
