#pragma once
// Asks the window manager to act on a window the way a pager or a taskbar
// does: an EWMH client message sent to the root window. The caller flushes
// or syncs the connection.
#include <X11/Xlib.h>

#include <initializer_list>

namespace selvane::testing {

// `data` fills the message's first longs, in order (for example
// {2, CurrentTime} for _NET_ACTIVE_WINDOW from a pager).
inline void send_wm_request(Display* dpy, Window window, const char* message, std::initializer_list<long> data) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(dpy, message, False);
  e.xclient.format = 32;
  int i = 0;
  for (long value : data) e.xclient.data.l[i++] = value;
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

}  // namespace selvane::testing
