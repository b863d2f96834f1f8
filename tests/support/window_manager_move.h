#pragma once
// For tests of window moves that the window manager carries out: a click as
// quick as a touchpad tap, a way to know the manager has read every request
// sent before, and whether it holds the keyboard (it does for as long as it
// moves a window). Each takes the test's own X connection.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <optional>
#include <thread>

namespace selvane::testing {

// The primary button pressed and let go at (x, y) with nothing between:
// both reach the server before any client hears of the press.
inline void click_at_once(Display* dpy, int x, int y) {
  XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  XSync(dpy, False);
}

// Returns once the window manager has handled every request sent to it
// before this call (from any client): it answers a frame-extents request in
// its turn. False when it did not answer within the limit.
inline bool window_manager_caught_up(Display* dpy, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  Window probe = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
  XSelectInput(dpy, probe, PropertyChangeMask);
  Atom extents = XInternAtom(dpy, "_NET_FRAME_EXTENTS", False);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = probe;
  e.xclient.message_type = XInternAtom(dpy, "_NET_REQUEST_FRAME_EXTENTS", False);
  e.xclient.format = 32;
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(dpy, False);
  bool answered = false;
  auto end = std::chrono::steady_clock::now() + limit;
  while (!answered && std::chrono::steady_clock::now() < end) {
    XEvent got;
    if (XCheckTypedWindowEvent(dpy, probe, PropertyNotify, &got)) {
      answered = got.xproperty.atom == extents;
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XDestroyWindow(dpy, probe);
  XSync(dpy, False);
  return answered;
}

// Whether another client holds the keyboard, as a window manager does while
// it moves a window (every key then goes to it).
inline bool keyboard_taken(Display* dpy) {
  int result = XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (result == GrabSuccess) XUngrabKeyboard(dpy, CurrentTime);
  XSync(dpy, False);
  return result == AlreadyGrabbed;
}

// Escape, as the person ends a move the window manager will not let go of.
inline void press_escape(Display* dpy) {
  KeyCode escape = XKeysymToKeycode(dpy, XK_Escape);
  XTestFakeKeyEvent(dpy, escape, True, CurrentTime);
  XTestFakeKeyEvent(dpy, escape, False, CurrentTime);
  XSync(dpy, False);
}

// Once the window manager has read every request sent before: whether it
// holds the keyboard (none when it did not answer). When it does, Escape
// ends its move, so that the tests after a failed one find the desktop as
// it was.
inline std::optional<bool> window_manager_holds_keyboard(Display* dpy) {
  if (!window_manager_caught_up(dpy)) return std::nullopt;
  bool taken = keyboard_taken(dpy);
  if (taken) press_escape(dpy);
  return taken;
}

// The pointer moved, with no button pressed or let go, and the window
// manager told of it.
inline bool move_pointer_to(Display* dpy, int x, int y) {
  XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
  XSync(dpy, False);
  return window_manager_caught_up(dpy);
}

}  // namespace selvane::testing
