/*
 * Sleeps on the X socket and an eventfd together, so that a write from another thread can end a
 * wait for display events.
 */
#include "platform/x11/xcb_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace selvane::platform::x11 {

Result<std::unique_ptr<XcbLoop>> XcbLoop::open() {
  auto display = connect_display();
  if (!display) return fail(display.error());
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) return fail("cannot create an event descriptor");
  return std::unique_ptr<XcbLoop>(new XcbLoop(std::move(display->first), display->second, wake_fd));
}

XcbLoop::XcbLoop(XcbConnection conn, xcb_window_t root, int wake_fd)
    : conn_(std::move(conn)), root_(root), wake_fd_(wake_fd) {}

XcbLoop::~XcbLoop() {
  for (auto* ev : kept_) std::free(ev);
  ::close(wake_fd_);
}

void XcbLoop::wake() {
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

void XcbLoop::stop() {
  // Set before the wake, so that the thread finds stopping() true once it is up.
  stop_ = true;
  wake();
}

xcb_generic_event_t* XcbLoop::next_event() {
  if (!kept_.empty()) {
    xcb_generic_event_t* ev = kept_.front();
    kept_.pop_front();
    return ev;
  }
  return xcb_poll_for_event(conn_.get());
}

// Events already in kept_ or in XCB's own queue do not make the socket readable, so call this only
// after next_event() has returned nullptr.
void XcbLoop::wait(int timeout_ms) {
  pollfd fds[2] = {{xcb_get_file_descriptor(conn_.get()), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  if (::poll(fds, 2, timeout_ms) > 0 && (fds[1].revents & POLLIN)) {
    // One read sets the counter back to zero, however many wakes have piled up.
    std::uint64_t count;
    (void)!::read(wake_fd_, &count, sizeof count);
  }
}

}  // namespace selvane::platform::x11
