/*
 * Wraps XCB calls that wait for the server's answer, frees the replies, and turns a failure into a
 * return value that the caller can test.
 */
#include "platform/x11/xcb_support.h"

#include <X11/Xlib.h>
#include <fmt/format.h>

namespace selvane::platform::x11 {

Result<std::pair<XcbConnection, xcb_window_t>> connect_display() {
  int screen_number = 0;
  XcbConnection c(xcb_connect(nullptr, &screen_number));
  // xcb_connect reports failure through an error state on the object it returns, which still has
  // to be disconnected; XcbConnection does that on this return too.
  if (!c || xcb_connection_has_error(c.get())) return fail("cannot open the X display");
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
  // Screen 1 takes one step; a number past the last screen ends with rem at 0, where no data may
  // be read.
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return fail("the X display has no such screen");
  xcb_window_t root = it.data->root;
  return std::pair{std::move(c), root};
}

xcb_atom_t intern_atom(xcb_connection_t* c, std::string_view name) {
  // The 0 lets the server create an atom it does not know yet, so NONE means that the request
  // failed.
  auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data());
  XcbPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::optional<Property> get_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property,
                                     bool delete_after) {
  // The length is in 32-bit units; ask for everything in one reply.
  auto cookie = xcb_get_property(c, delete_after ? 1 : 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                 0x1fffffff);
  xcb_generic_error_t* error = nullptr;
  XcbPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, &error));
  std::free(error);
  if (!reply) return std::nullopt;
  Property p;
  p.type = reply->type;
  p.format = reply->format;
  // At most 0x1fffffff * 4 = 2147483644 bytes, which still fits an int.
  int length = xcb_get_property_value_length(reply.get());
  if (length > 0) p.bytes.assign(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                 static_cast<std::size_t>(length));
  return p;
}

std::string x_error_text(std::uint8_t error_code) {
  // Xlib knows the texts; a display of its own serves only to look them up.
  std::string text;
  if (Display* d = XOpenDisplay(nullptr)) {
    char buffer[256] = {};
    XGetErrorText(d, error_code, buffer, sizeof buffer);
    text = buffer;
    XCloseDisplay(d);
  }
  // Without a display, code 10 gives "X error 10".
  if (text.empty()) text = fmt::format("X error {}", error_code);
  return text;
}

}  // namespace selvane::platform::x11
