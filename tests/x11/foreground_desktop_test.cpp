// gtest before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "../support/wm_request.h"
#include "desktop_support.h"
#include "platform/x11/x11_foreground_window.h"

namespace selvane::platform {
namespace {

using namespace std::chrono_literals;

// Opens the window query afresh for each test. A skip or a failed assertion in SetUp keeps the
// test body from running, so the bodies can use windows_ without a null check.
class ForegroundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_display()) GTEST_SKIP() << "needs an X display";
    auto w = X11ForegroundWindows::open();
    ASSERT_TRUE(w) << w.error();
    windows_ = std::move(*w);
  }

  bool wait_for_title(const std::string& title) {
    // Mapping and activation go through the window manager, which acts in its own time, so the
    // active window is polled until it is the expected one.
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
  // The escaped bytes are a dash in UTF-8, so the title also has to come through with its
  // non-ASCII text intact.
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

// A plain X window of ours, activated through the window manager as a
// taskbar click would do it.
class TestWindow {
 public:
  TestWindow(const std::string& title, const char* window_class, const char* window_type) {
    d_ = XOpenDisplay(nullptr);
    if (!d_) return;
    Window root = DefaultRootWindow(d_);
    w_ = XCreateSimpleWindow(d_, root, 0, 0, 300, 40, 0, 0, 0);
    // The type and class are set before the window is mapped, so they are in place when the window
    // manager first handles it. A null argument leaves the property off the window altogether.
    if (window_type) {
      Atom type = XInternAtom(d_, "_NET_WM_WINDOW_TYPE", False);
      Atom value = XInternAtom(d_, window_type, False);
      // Xlib takes format 32 data as an array of long, whatever the width of long, which is why an
      // Atom can be passed as it is and a 32-bit integer could not.
      XChangeProperty(d_, w_, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
    }
    XStoreName(d_, w_, title.c_str());
    if (window_class) {
      XClassHint hint{const_cast<char*>("instance"), const_cast<char*>(window_class)};
      XSetClassHint(d_, w_, &hint);
    }
    XWMHints wm{};
    wm.flags = InputHint;
    wm.input = True;
    XSetWMHints(d_, w_, &wm);
    XMapWindow(d_, w_);
    XSync(d_, False);

    selvane::testing::send_wm_request(d_, w_, "_NET_ACTIVE_WINDOW", {2, CurrentTime});  // from a pager
    XSync(d_, False);
  }
  ~TestWindow() {
    // Closing the connection also destroys the window, so it is gone before the next case opens
    // its own.
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }

 private:
  Display* d_ = nullptr;
  Window w_ = 0;
};

TEST_F(ForegroundTest, DockWindowsShellClassesAndUnreadableClassesAnswerAsTheyShould) {
  struct Case {
    const char* title;
    const char* window_class;
    const char* window_type;
    bool desktop_or_dock;
    ForegroundTarget expected;
  };
  // "Shell" has no window type, so its class alone must rule it out while desktop_or_dock stays
  // false. "No class" must give Undetermined, not NotTarget. "Editor" is set up the same way with
  // an ordinary class and must be a target.
  const Case cases[] = {
      {"Panel", "Panel", "_NET_WM_WINDOW_TYPE_DOCK", true, ForegroundTarget::NotTarget},
      {"Desktop", "Desktop", "_NET_WM_WINDOW_TYPE_DESKTOP", true, ForegroundTarget::NotTarget},
      {"Shell", "Shell_TrayWnd", nullptr, false, ForegroundTarget::NotTarget},
      {"No class", nullptr, nullptr, false, ForegroundTarget::Undetermined},
      {"Editor", "Editor", nullptr, false, ForegroundTarget::Target},
  };
  for (const Case& c : cases) {
    TestWindow window(c.title, c.window_class, c.window_type);
    ASSERT_TRUE(window.ok());
    // The titles all differ, so this wait cannot be satisfied by the window of the case before.
    ASSERT_TRUE(wait_for_title(c.title)) << c.title;
    auto w = windows_->query();
    ASSERT_TRUE(w) << c.title;
    EXPECT_EQ(w->desktop_or_dock, c.desktop_or_dock) << c.title;
    EXPECT_EQ(w->window_class, c.window_class ? std::optional<std::string>(c.window_class) : std::nullopt)
        << c.title;
    EXPECT_EQ(foreground_target(w), c.expected) << c.title;
  }
}

}  // namespace
}  // namespace selvane::platform
