// A minimal clipboard manager for the desktop tests. It owns
// CLIPBOARD_MANAGER; on a SAVE_TARGETS request it reads the clipboard's text,
// takes the clipboard itself and serves that text from then on.
// Usage: clipboard_manager save|refuse|silent
//   save    keeps the text and answers with the request's property
//   refuse  answers at once that nothing was saved
//   silent  never answers
// It prints "ready" once it owns CLIPBOARD_MANAGER, "saved <bytes>" after a
// save, and runs until it is ended.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

namespace {

xcb_connection_t* c;
xcb_window_t win;
xcb_atom_t clipboard, manager, save_targets, utf8, targets, text_atom, scratch;
std::string kept;
bool have_kept = false;
std::deque<xcb_generic_event_t*> later;

xcb_atom_t atom(const char* name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
  std::free(r);
  return a;
}

void notify(const xcb_selection_request_event_t& r, xcb_atom_t property) {
  xcb_selection_notify_event_t n{};
  n.response_type = XCB_SELECTION_NOTIFY;
  n.time = r.time;
  n.requestor = r.requestor;
  n.selection = r.selection;
  n.target = r.target;
  n.property = property;
  xcb_send_event(c, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
  xcb_flush(c);
}

// Reads the clipboard as UTF8_STRING (no INCR: the tests' texts are small).
bool read_clipboard(std::string& out) {
  xcb_convert_selection(c, win, clipboard, utf8, scratch, XCB_CURRENT_TIME);
  xcb_flush(c);
  while (xcb_generic_event_t* ev = xcb_wait_for_event(c)) {
    if ((ev->response_type & 0x7f) != XCB_SELECTION_NOTIFY) {
      later.push_back(ev);
      continue;
    }
    auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(ev);
    bool ok = n->property != XCB_ATOM_NONE;
    std::free(ev);
    if (!ok) return false;
    auto* p = xcb_get_property_reply(c, xcb_get_property(c, 1, win, scratch, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
                                     nullptr);
    if (!p) return false;
    out.assign(static_cast<const char*>(xcb_get_property_value(p)), xcb_get_property_value_length(p));
    std::free(p);
    return true;
  }
  return false;
}

void serve_clipboard(const xcb_selection_request_event_t& r) {
  xcb_atom_t property = r.property == XCB_ATOM_NONE ? r.target : r.property;
  if (!have_kept) return notify(r, XCB_ATOM_NONE);
  if (r.target == targets) {
    xcb_atom_t list[] = {targets, utf8, text_atom, XCB_ATOM_STRING};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, property, XCB_ATOM_ATOM, 32, 4, list);
  } else if (r.target == utf8 || r.target == text_atom || r.target == XCB_ATOM_STRING) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, property, r.target == XCB_ATOM_STRING ? XCB_ATOM_STRING : utf8,
                        8, kept.size(), kept.data());
  } else {
    return notify(r, XCB_ATOM_NONE);
  }
  notify(r, property);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "save";
  int screen = 0;
  c = xcb_connect(nullptr, &screen);
  if (xcb_connection_has_error(c)) return 1;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen; ++i) xcb_screen_next(&it);
  win = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, win, it.data->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  clipboard = atom("CLIPBOARD");
  manager = atom("CLIPBOARD_MANAGER");
  save_targets = atom("SAVE_TARGETS");
  utf8 = atom("UTF8_STRING");
  targets = atom("TARGETS");
  text_atom = atom("TEXT");
  scratch = atom("TEST_MANAGER_READ");
  xcb_set_selection_owner(c, win, manager, XCB_CURRENT_TIME);
  auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, manager), nullptr);
  if (!owner || owner->owner != win) return 1;
  std::free(owner);
  std::printf("ready\n");
  std::fflush(stdout);

  for (;;) {
    xcb_generic_event_t* ev;
    if (!later.empty()) {
      ev = later.front();
      later.pop_front();
    } else if (!(ev = xcb_wait_for_event(c))) {
      return 0;
    }
    if ((ev->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
      auto r = *reinterpret_cast<xcb_selection_request_event_t*>(ev);
      if (r.selection == clipboard) {
        serve_clipboard(r);
      } else if (r.selection == manager && r.target == save_targets) {
        if (mode == "refuse") {
          notify(r, XCB_ATOM_NONE);
        } else if (mode == "save") {
          std::string text;
          if (read_clipboard(text)) {
            kept = text;
            have_kept = true;
            xcb_set_selection_owner(c, win, clipboard, XCB_CURRENT_TIME);
            std::printf("saved %zu\n", kept.size());
            std::fflush(stdout);
            notify(r, r.property);
          } else {
            notify(r, XCB_ATOM_NONE);
          }
        }
      } else {
        notify(r, XCB_ATOM_NONE);
      }
    }
    std::free(ev);
  }
}
