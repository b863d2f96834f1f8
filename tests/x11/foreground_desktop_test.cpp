// gtest before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "desktop_support.h"
#include "platform/x11/x11_foreground_window.h"

namespace selvane::platform {
namespace {

using namespace std::chrono_literals;

class ForegroundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_display()) GTEST_SKIP() << "needs an X display";
    auto w = X11ForegroundWindows::open();
    ASSERT_TRUE(w) << w.error();
    windows_ = std::move(*w);
  }

  bool wait_for_title(const std::string& title) {
    return test::wait_until(
        [&] {
          auto w = windows_->query();
          return w && w->title == title;
        },
        5s);
  }

  std::unique_ptr<X11ForegroundWindows> windows_;
};

TEST_F(ForegroundTest, AnApplicationWindowIsATargetWithItsClassTitleAndExecutable) {
  const std::string title = "Notes \xE2\x80\x94 Paste target";
  test::Child target({SELVANE_PASTE_TARGET, title});
  ASSERT_TRUE(target.started());
  auto ready = target.read_line(10s);
  ASSERT_TRUE(ready && ready->starts_with("READY")) << ready.value_or("(nothing)");
  ASSERT_TRUE(wait_for_title(title));

  auto w = windows_->query();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->window_class, "X11_paste_target");
  EXPECT_EQ(w->exe, "x11_paste_target");
  EXPECT_FALSE(w->desktop_or_dock);
  EXPECT_EQ(foreground_target(w), ForegroundTarget::Target);
}

TEST_F(ForegroundTest, AFocusedDockWindowIsNotATarget) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  Window root = DefaultRootWindow(d);
  Window dock = XCreateSimpleWindow(d, root, 0, 0, 300, 30, 0, 0, 0);
  Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  Atom dock_type = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(d, dock, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&dock_type), 1);
  XStoreName(d, dock, "Panel");
  XClassHint hint{const_cast<char*>("panel"), const_cast<char*>("Panel")};
  XSetClassHint(d, dock, &hint);
  XWMHints wm{};
  wm.flags = InputHint;
  wm.input = True;
  XSetWMHints(d, dock, &wm);
  XMapWindow(d, dock);
  XSync(d, False);

  // Ask the window manager to activate it, as a taskbar click would.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = dock;
  ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XSync(d, False);

  EXPECT_TRUE(wait_for_title("Panel"));
  auto w = windows_->query();
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->desktop_or_dock);
  EXPECT_EQ(w->window_class, "Panel");
  EXPECT_EQ(foreground_target(w), ForegroundTarget::NotTarget);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace selvane::platform
