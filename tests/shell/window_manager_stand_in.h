#pragma once
// A small reparenting window manager for tests, on its own X connection and
// thread, for a display of the test's own (the desktop's real manager holds
// the role on the shared one). It takes a window in the way real managers
// do, in steps other clients can see: a frame made at 0, 0, the window put
// into it and told so, and only then the frame moved to the window's place
// and mapped. With `hold_maps`, each window stops between those steps until
// release(), as a manager slowed down by a loaded machine would.
//
// A window it takes in is given back to the root at its place when the
// client unmaps it. It speaks no EWMH: clients find frames by the window
// tree, as on any ICCCM manager.
#include <poll.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace selvane::testing {

class WindowManagerStandIn {
 public:
  explicit WindowManagerStandIn(bool hold_maps) : hold_maps_(hold_maps) {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return;
    stand_in_display() = dpy_;
    previous_handler() = XSetErrorHandler(on_error);
    root_ = DefaultRootWindow(dpy_);
    XSelectInput(dpy_, root_, SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(dpy_, False);
    managing_ = !redirect_refused_;
    if (managing_) thread_ = std::thread([this] { run(); });
  }

  ~WindowManagerStandIn() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_) {
      XSetErrorHandler(previous_handler());
      XCloseDisplay(dpy_);
    }
  }

  // Whether it is the display's window manager.
  bool managing() const { return managing_; }

  // How many windows wait between their frame's making and its placing.
  int held() {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& [client, f] : frames_) n += f.held;
    return n;
  }

  // Lets every window held now go on to its place; later ones are held
  // again.
  void release() { release_ = true; }

 private:
  struct Frame {
    Window frame = 0;
    int x = 0, y = 0;  // where the client asked to be
    unsigned width = 1, height = 1;
    bool held = false;
  };

  static Display*& stand_in_display() {
    static Display* d = nullptr;
    return d;
  }
  static XErrorHandler& previous_handler() {
    static XErrorHandler h = nullptr;
    return h;
  }
  static inline bool redirect_refused_ = false;

  // Errors of this connection (a window gone between two requests) are
  // dropped; the other connections' go to the handler there was before.
  static int on_error(Display* d, XErrorEvent* e) {
    if (d == stand_in_display()) {
      if (e->request_code == 2 /* ChangeWindowAttributes */ && e->error_code == BadAccess) redirect_refused_ = true;
      return 0;
    }
    return previous_handler() ? previous_handler()(d, e) : 0;
  }

  void tell_client(Window client, int x, int y, unsigned width, unsigned height) {
    XEvent e{};
    e.xconfigure.type = ConfigureNotify;
    e.xconfigure.display = dpy_;
    e.xconfigure.event = client;
    e.xconfigure.window = client;
    e.xconfigure.x = x;
    e.xconfigure.y = y;
    e.xconfigure.width = static_cast<int>(width);
    e.xconfigure.height = static_cast<int>(height);
    e.xconfigure.border_width = 0;
    e.xconfigure.above = 0;
    e.xconfigure.override_redirect = False;
    XSendEvent(dpy_, client, False, StructureNotifyMask, &e);
  }

  void place(Window client, Frame& f) {
    f.held = false;
    XMoveResizeWindow(dpy_, f.frame, f.x, f.y, f.width, f.height);
    XMapWindow(dpy_, f.frame);
    tell_client(client, f.x, f.y, f.width, f.height);
  }

  void take_in(Window client) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy_, client, &a)) return;
    std::lock_guard lock(mutex_);
    if (auto it = frames_.find(client); it != frames_.end()) {
      if (!it->second.held) XMapWindow(dpy_, client);
      return;
    }
    Frame f;
    f.x = a.x, f.y = a.y;
    f.width = static_cast<unsigned>(a.width), f.height = static_cast<unsigned>(a.height);
    f.frame = XCreateSimpleWindow(dpy_, root_, 0, 0, f.width, f.height, 0, 0, 0);
    XSelectInput(dpy_, f.frame, SubstructureRedirectMask | SubstructureNotifyMask);
    XAddToSaveSet(dpy_, client);
    XReparentWindow(dpy_, client, f.frame, 0, 0);
    XMapWindow(dpy_, client);
    // Where it is now: in a frame still at the corner.
    tell_client(client, 0, 0, f.width, f.height);
    f.held = hold_maps_;
    auto& stored = frames_[client] = f;
    if (!stored.held) place(client, stored);
  }

  void give_back(Window client) {
    std::lock_guard lock(mutex_);
    auto it = frames_.find(client);
    if (it == frames_.end()) return;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(dpy_, it->second.frame, root_, 0, 0, &x, &y, &child);
    XReparentWindow(dpy_, client, root_, x, y);
    XRemoveFromSaveSet(dpy_, client);
    XDestroyWindow(dpy_, it->second.frame);
    frames_.erase(it);
  }

  void configure(const XConfigureRequestEvent& r) {
    std::lock_guard lock(mutex_);
    auto it = frames_.find(r.window);
    if (it == frames_.end()) {
      XWindowChanges c{r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail};
      XConfigureWindow(dpy_, r.window, static_cast<unsigned>(r.value_mask), &c);
      return;
    }
    Frame& f = it->second;
    if (r.value_mask & CWX) f.x = r.x;
    if (r.value_mask & CWY) f.y = r.y;
    if (r.value_mask & CWWidth) f.width = static_cast<unsigned>(r.width);
    if (r.value_mask & CWHeight) f.height = static_cast<unsigned>(r.height);
    XResizeWindow(dpy_, r.window, f.width, f.height);
    if (f.held) return;
    XMoveResizeWindow(dpy_, f.frame, f.x, f.y, f.width, f.height);
    tell_client(r.window, f.x, f.y, f.width, f.height);
  }

  void run() {
    pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
    while (!stop_) {
      while (XPending(dpy_)) {
        XEvent e;
        XNextEvent(dpy_, &e);
        switch (e.type) {
          case MapRequest: take_in(e.xmaprequest.window); break;
          case ConfigureRequest: configure(e.xconfigurerequest); break;
          case UnmapNotify:
            // The client's own unmap (its frame hears it), or its withdrawal
            // notice to the root.
            if (e.xunmap.event != root_ || e.xunmap.send_event) give_back(e.xunmap.window);
            break;
          case DestroyNotify: give_back(e.xdestroywindow.window); break;
          default: break;
        }
      }
      if (release_.exchange(false)) {
        std::lock_guard lock(mutex_);
        for (auto& [client, f] : frames_)
          if (f.held) place(client, f);
      }
      XFlush(dpy_);
      ::poll(&fd, 1, 5);
    }
  }

  Display* dpy_ = nullptr;
  Window root_ = 0;
  bool managing_ = false;
  const bool hold_maps_;
  std::atomic<bool> release_{false};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<Window, Frame> frames_;
  std::thread thread_;
};

}  // namespace selvane::testing
