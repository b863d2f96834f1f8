#pragma once
// Small helpers over an XCB connection. XCB never calls a process-wide error
// handler: failed requests answer with an error value (for requests with a
// reply) or an error event (for the others), which the caller may ignore.
// That keeps our connections apart from the GTK one.
//
// Threads: an XCB connection may be used from any thread; each of our
// connections is still used from one thread, to keep event handling simple.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace selvane::platform::x11 {

struct XcbDisconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbPtr = std::unique_ptr<T, FreeDeleter>;

// Connects to $DISPLAY; returns the connection and its default screen's root.
Result<std::pair<XcbConnection, xcb_window_t>> connect_display();

xcb_atom_t intern_atom(xcb_connection_t* c, std::string_view name);

struct Property {
  xcb_atom_t type = XCB_ATOM_NONE;  // NONE: the property does not exist
  std::uint8_t format = 0;
  std::string bytes;
};

// Reads a whole property; nullopt when the request failed (no such window).
std::optional<Property> get_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property,
                                     bool delete_after = false);

// The display server's description of a core error code, e.g.
// "BadAccess (attempt to access private resource denied)".
std::string x_error_text(std::uint8_t error_code);

// The server time of now, taken from a PropertyNotify on `window`, which must
// select PropertyChangeMask. Events other than that one are handed to `keep`.
template <typename Keep>
std::optional<xcb_timestamp_t> server_time(xcb_connection_t* c, xcb_window_t window, xcb_atom_t scratch,
                                           Keep&& keep) {
  xcb_change_property(c, XCB_PROP_MODE_APPEND, window, scratch, XCB_ATOM_STRING, 8, 0, nullptr);
  xcb_flush(c);
  while (xcb_generic_event_t* ev = xcb_wait_for_event(c)) {
    if ((ev->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
      auto* p = reinterpret_cast<xcb_property_notify_event_t*>(ev);
      if (p->window == window && p->atom == scratch) {
        xcb_timestamp_t t = p->time;
        std::free(ev);
        return t;
      }
    }
    keep(ev);
  }
  return std::nullopt;
}

}  // namespace selvane::platform::x11
