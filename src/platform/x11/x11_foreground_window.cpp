/*
 * Finds the window the user is working in and describes it by reading X properties over a
 * connection of its own. Each query settles on the active window first and then reads its class,
 * title, program name and kind. The window belongs to another program and can vanish between two
 * of these steps, so a failed read leaves its field empty or false and does not fail the query.
 */
#include "platform/x11/x11_foreground_window.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "platform/x11/text_encoding.h"
#include "platform/x11/xcb_support.h"

namespace selvane::platform {

using x11::XcbPtr;

namespace {
// The Windows title buffer holds 255 characters and the terminator.
constexpr std::size_t kTitleUnits = 255;
}  // namespace

// A display connection together with the atoms interned on it. They are replaced as one, because
// atoms hold only for the server that issued them.
struct X11ForegroundWindows::Connection {
  x11::XcbConnection conn;
  xcb_window_t root = 0;
  xcb_atom_t active, wm_pid, wm_name_utf8, utf8, window_type, type_desktop, type_dock;

  static Result<std::unique_ptr<Connection>> make() {
    auto display = x11::connect_display();
    if (!display) return fail(display.error());
    auto c = std::make_unique<Connection>();
    c->conn = std::move(display->first);
    c->root = display->second;
    xcb_connection_t* x = c->conn.get();
    c->active = x11::intern_atom(x, "_NET_ACTIVE_WINDOW");
    c->wm_pid = x11::intern_atom(x, "_NET_WM_PID");
    c->wm_name_utf8 = x11::intern_atom(x, "_NET_WM_NAME");
    c->utf8 = x11::intern_atom(x, "UTF8_STRING");
    c->window_type = x11::intern_atom(x, "_NET_WM_WINDOW_TYPE");
    c->type_desktop = x11::intern_atom(x, "_NET_WM_WINDOW_TYPE_DESKTOP");
    c->type_dock = x11::intern_atom(x, "_NET_WM_WINDOW_TYPE_DOCK");
    return c;
  }

  xcb_connection_t* x() const { return conn.get(); }

  std::optional<std::uint32_t> cardinal(xcb_window_t w, xcb_atom_t property) {
    auto p = x11::get_property(x(), w, property);
    if (!p || p->format != 32 || p->bytes.size() < 4) return std::nullopt;
    std::uint32_t value;
    // Copied with memcpy because the byte buffer promises no alignment for a 32-bit read.
    std::memcpy(&value, p->bytes.data(), 4);
    return value;
  }

  xcb_window_t parent_of(xcb_window_t w) {
    XcbPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x(), xcb_query_tree(x(), w), nullptr));
    return tree ? tree->parent : xcb_window_t{XCB_WINDOW_NONE};
  }

  // The focus may sit on a child of an application's top-level window;
  // climb to the window that carries WM_CLASS (or to the top).
  xcb_window_t client_window(xcb_window_t w) {
    // With WM_CLASS on A, focus on C inside B inside A climbs C, B, A. The bound of 32 levels
    // limits the round trips; after it, the window reached so far is returned.
    for (int depth = 0; depth < 32 && w != XCB_WINDOW_NONE && w != root; ++depth) {
      auto p = x11::get_property(x(), w, XCB_ATOM_WM_CLASS);
      // Null means the request failed, as for a window already gone. A property that is merely not
      // set has type None and sends the climb on.
      if (!p) return XCB_WINDOW_NONE;
      if (p->type != XCB_ATOM_NONE) return w;
      xcb_window_t parent = parent_of(w);
      // A direct child of the root is the top, and is returned even without WM_CLASS.
      if (parent == root || parent == XCB_WINDOW_NONE) return w;
      w = parent;
    }
    return w == root ? xcb_window_t{XCB_WINDOW_NONE} : w;
  }

  // The EWMH active window; without an EWMH window manager, the input focus.
  xcb_window_t focused() {
    auto p = x11::get_property(x(), root, active);
    if (p && p->type == XCB_ATOM_WINDOW && p->format == 32 && p->bytes.size() >= 4) {
      std::uint32_t w;
      std::memcpy(&w, p->bytes.data(), 4);
      return w;  // 0: the window manager says nothing is active
    }
    XcbPtr<xcb_get_input_focus_reply_t> f(xcb_get_input_focus_reply(x(), xcb_get_input_focus(x()), nullptr));
    // None, PointerRoot and the root itself name no application window.
    if (!f || f->focus == XCB_WINDOW_NONE || f->focus == XCB_INPUT_FOCUS_POINTER_ROOT || f->focus == root)
      return XCB_WINDOW_NONE;
    return client_window(f->focus);
  }

  std::optional<std::string> window_class(xcb_window_t w) {
    // WM_CLASS holds "instance\0class\0"; the class is the second string.
    auto p = x11::get_property(x(), w, XCB_ATOM_WM_CLASS);
    if (!p || p->type != XCB_ATOM_STRING || p->bytes.empty()) return std::nullopt;
    // For "xterm\0XTerm\0" end is 5, the rest from 6 is "XTerm\0", and the cut at its terminator
    // leaves "XTerm".
    std::size_t end = p->bytes.find('\0');
    if (end == std::string::npos) return std::nullopt;
    std::string cls = p->bytes.substr(end + 1);
    if (std::size_t nul = cls.find('\0'); nul != std::string::npos) cls.resize(nul);
    if (cls.empty()) return std::nullopt;
    return x11::latin1_to_utf8(cls);
  }

  // Prefers _NET_WM_NAME to the older WM_NAME. The text is repaired before it is shortened, since
  // truncate_utf16 stops at the first bad byte and would lose the rest of the title.
  std::string title(xcb_window_t w) {
    std::string text;
    auto p = x11::get_property(x(), w, wm_name_utf8);
    if (p && p->type == utf8) {
      text = p->bytes;
    } else if (auto q = x11::get_property(x(), w, XCB_ATOM_WM_NAME); q) {
      text = q->type == XCB_ATOM_STRING ? x11::latin1_to_utf8(q->bytes) : q->bytes;
    }
    return x11::truncate_utf16(x11::valid_utf8(text), kTitleUnits);
  }

  std::string exe(xcb_window_t w) {
    auto pid = cardinal(w, wm_pid);
    if (!pid || *pid == 0) return {};
    std::string link = "/proc/" + std::to_string(*pid) + "/exe";
    char path[PATH_MAX];
    // readlink writes no terminator, so the length it returns bounds the string. A process that
    // has ended, or whose link we may not read, gives an empty name.
    ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    if (n <= 0) return {};
    std::string full(path, static_cast<std::size_t>(n));
    // "/usr/bin/xterm" gives "xterm"; with no slash, npos + 1 wraps to 0 and the whole text is
    // kept.
    return x11::valid_utf8(full.substr(full.find_last_of('/') + 1));
  }

  bool desktop_or_dock(xcb_window_t w) {
    auto p = x11::get_property(x(), w, window_type);
    if (!p || p->type != XCB_ATOM_ATOM || p->format != 32) return false;
    // The property is a list of 4-byte atoms, and a desktop or dock entry at any place in it
    // counts.
    for (std::size_t i = 0; i + 4 <= p->bytes.size(); i += 4) {
      xcb_atom_t a;
      std::memcpy(&a, p->bytes.data() + i, 4);
      if (a == type_desktop || a == type_dock) return true;
    }
    return false;
  }
};

Result<std::unique_ptr<X11ForegroundWindows>> X11ForegroundWindows::open() {
  auto connection = Connection::make();
  if (!connection) return fail(connection.error());
  return std::unique_ptr<X11ForegroundWindows>(new X11ForegroundWindows(std::move(*connection)));
}

X11ForegroundWindows::X11ForegroundWindows(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}
X11ForegroundWindows::~X11ForegroundWindows() = default;

std::optional<ForegroundWindowInfo> X11ForegroundWindows::query() {
  // Held to the end, because connection_ may be replaced below and c refers into it.
  std::lock_guard lock(m_);
  // An xcb connection in error stays that way, so only a new one helps.
  if (xcb_connection_has_error(connection_->x())) {
    // The display server restarted or the connection broke: try once anew.
    auto fresh = Connection::make();
    // The broken connection stays in place, so the next query tries again.
    if (!fresh) return std::nullopt;
    connection_ = std::move(*fresh);
  }
  Connection& c = *connection_;
  xcb_window_t w = c.focused();
  if (w == XCB_WINDOW_NONE) return std::nullopt;
  ForegroundWindowInfo info;
  info.window_class = c.window_class(w);
  info.title = c.title(w);
  info.exe = c.exe(w);
  info.desktop_or_dock = c.desktop_or_dock(w);
  return info;
}

}  // namespace selvane::platform
