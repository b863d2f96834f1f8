// A minimal clipboard manager for the desktop tests, fetching the way desktop
// clipboard managers do. It owns CLIPBOARD_MANAGER; on a SAVE_TARGETS request
// it takes the target list from the request's property (or, with none, asks
// the clipboard's owner for TARGETS), fetches all those targets in one
// MULTIPLE conversion (an ATOM_PAIR list in a property of its window, INCR
// answers included), then takes the clipboard itself and serves what it got.
// Usage: clipboard_manager save|refuse|silent|take
//   save    keeps the targets and answers with the request's property
//   refuse  answers at once that nothing was saved
//   silent  never answers
//   take    saves as `save` does, and besides, like the managers that keep
//           every copy, takes the clipboard over as soon as another program
//           owns it: fetches its UTF8_STRING and serves that itself
// It prints "ready" once it owns CLIPBOARD_MANAGER, "asked" when a
// SAVE_TARGETS request arrives, "saved <bytes>" (the UTF8_STRING it kept)
// after a save, "took <bytes>" after a take-over, and runs until it is ended.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <time.h>

namespace {

xcb_connection_t* c;
xcb_window_t win;
xcb_atom_t clipboard, manager, save_targets, utf8, targets, multiple, atom_pair, incr, timestamp;
std::map<xcb_atom_t, std::pair<xcb_atom_t, std::string>> kept;  // target -> (type, bytes)
std::deque<xcb_generic_event_t*> later;

xcb_atom_t atom(const std::string& name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.c_str()), nullptr);
  xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
  std::free(r);
  return a;
}

void print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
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

struct Property {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::string bytes;
};

std::optional<Property> get(xcb_window_t w, xcb_atom_t property, bool remove) {
  auto* p = xcb_get_property_reply(
      c, xcb_get_property(c, remove, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 24), nullptr);
  if (!p) return std::nullopt;
  Property out{p->type, std::string(static_cast<const char*>(xcb_get_property_value(p)),
                                    xcb_get_property_value_length(p))};
  std::free(p);
  xcb_flush(c);
  return out;
}

// The next event matching `wanted` within a few seconds; the others are kept
// for the main loop.
template <typename Wanted>
xcb_generic_event_t* wait_event(Wanted wanted) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    xcb_generic_event_t* ev = xcb_poll_for_event(c);
    if (!ev) {
      if (xcb_connection_has_error(c)) return nullptr;
      struct timespec pause{0, 2'000'000};
      nanosleep(&pause, nullptr);
      continue;
    }
    if (wanted(ev)) return ev;
    later.push_back(ev);
  }
  return nullptr;
}

// Converts CLIPBOARD to `target` into `property` of our window; the
// SelectionNotify's property (None: refused), or nullopt on no answer.
std::optional<xcb_atom_t> convert(xcb_atom_t target, xcb_atom_t property) {
  xcb_convert_selection(c, win, clipboard, target, property, XCB_CURRENT_TIME);
  xcb_flush(c);
  xcb_generic_event_t* ev = wait_event([&](xcb_generic_event_t* e) {
    if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
    auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(e);
    return n->selection == clipboard && n->target == target;
  });
  if (!ev) return std::nullopt;
  xcb_atom_t answered = reinterpret_cast<xcb_selection_notify_event_t*>(ev)->property;
  std::free(ev);
  return answered;
}

// Reads one converted property, following INCR: deleting the property asks
// for the next chunk; an empty chunk ends it.
std::optional<Property> read_value(xcb_atom_t property) {
  auto first = get(win, property, true);
  if (!first || first->type != incr) return first;
  Property whole;
  for (;;) {
    xcb_generic_event_t* ev = wait_event([&](xcb_generic_event_t* e) {
      if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
      auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
      return p->window == win && p->atom == property && p->state == XCB_PROPERTY_NEW_VALUE;
    });
    if (!ev) return std::nullopt;
    std::free(ev);
    auto chunk = get(win, property, true);
    if (!chunk) return std::nullopt;
    if (chunk->bytes.empty()) return whole;
    whole.type = chunk->type;
    whole.bytes += chunk->bytes;
  }
}

std::vector<xcb_atom_t> atoms_of(const std::string& bytes) {
  std::vector<xcb_atom_t> list(bytes.size() / 4);
  std::memcpy(list.data(), bytes.data(), list.size() * 4);
  return list;
}

bool save(const xcb_selection_request_event_t& r) {
  std::vector<xcb_atom_t> wanted;
  if (r.property != XCB_ATOM_NONE) {
    auto list = get(r.requestor, r.property, false);
    if (!list) return false;
    wanted = atoms_of(list->bytes);
  } else {
    auto answered = convert(targets, targets);
    if (!answered || *answered == XCB_ATOM_NONE) return false;
    auto list = get(win, targets, true);
    if (!list) return false;
    wanted = atoms_of(list->bytes);
  }
  // One property per target, all asked for at once.
  std::vector<xcb_atom_t> pairs;
  for (xcb_atom_t target : wanted) {
    if (target == targets || target == multiple || target == timestamp || target == save_targets) continue;
    pairs.push_back(target);
    pairs.push_back(atom("TEST_MANAGER_" + std::to_string(pairs.size())));
  }
  if (pairs.empty()) return false;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, multiple, atom_pair, 32, pairs.size(), pairs.data());
  auto answered = convert(multiple, multiple);
  if (!answered || *answered == XCB_ATOM_NONE) return false;
  auto back = get(win, multiple, true);
  if (!back) return false;
  std::vector<xcb_atom_t> results = atoms_of(back->bytes);
  std::map<xcb_atom_t, std::pair<xcb_atom_t, std::string>> got;
  for (std::size_t i = 0; i + 1 < results.size(); i += 2) {
    if (results[i + 1] == XCB_ATOM_NONE) continue;  // the owner could not convert it
    auto value = read_value(results[i + 1]);
    if (!value || value->type == XCB_ATOM_NONE) continue;
    got[results[i]] = {value->type, value->bytes};
  }
  if (got.empty()) return false;
  kept = std::move(got);
  return true;
}

// `take`: the clipboard's new owner's text becomes ours. Each owner is
// looked at once; one without text is left alone. (A window id may come
// again with a later program, so it is forgotten once the clipboard is ours
// or empty.)
void take_over(xcb_window_t& looked_at) {
  auto* r = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
  xcb_window_t owner = r ? r->owner : XCB_WINDOW_NONE;
  std::free(r);
  if (owner == XCB_WINDOW_NONE || owner == win) looked_at = XCB_WINDOW_NONE;
  if (owner == XCB_WINDOW_NONE || owner == win || owner == looked_at) return;
  looked_at = owner;
  auto answered = convert(utf8, utf8);
  if (!answered || *answered == XCB_ATOM_NONE) return;
  auto value = read_value(utf8);
  if (!value || value->type != utf8) return;
  kept = {{utf8, {utf8, value->bytes}}};
  xcb_set_selection_owner(c, win, clipboard, XCB_CURRENT_TIME);
  xcb_flush(c);
  print("took " + std::to_string(value->bytes.size()));
}

void serve_clipboard(const xcb_selection_request_event_t& r) {
  xcb_atom_t property = r.property == XCB_ATOM_NONE ? r.target : r.property;
  if (kept.empty()) return notify(r, XCB_ATOM_NONE);
  if (r.target == targets) {
    std::vector<xcb_atom_t> list{targets};
    for (const auto& [target, value] : kept) list.push_back(target);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, property, XCB_ATOM_ATOM, 32, list.size(),
                        list.data());
  } else if (auto it = kept.find(r.target); it != kept.end()) {
    // The tests read back small texts only: no INCR here.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, property, it->second.first, 8,
                        it->second.second.size(), it->second.second.data());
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
  std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, win, it.data->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  clipboard = atom("CLIPBOARD");
  manager = atom("CLIPBOARD_MANAGER");
  save_targets = atom("SAVE_TARGETS");
  utf8 = atom("UTF8_STRING");
  targets = atom("TARGETS");
  multiple = atom("MULTIPLE");
  atom_pair = atom("ATOM_PAIR");
  incr = atom("INCR");
  timestamp = atom("TIMESTAMP");
  xcb_set_selection_owner(c, win, manager, XCB_CURRENT_TIME);
  auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, manager), nullptr);
  if (!owner || owner->owner != win) return 1;
  std::free(owner);
  print("ready");

  const bool take = mode == "take";
  xcb_window_t looked_at = XCB_WINDOW_NONE;
  for (;;) {
    xcb_generic_event_t* ev;
    if (!later.empty()) {
      ev = later.front();
      later.pop_front();
    } else if (take) {
      // Desktop managers hear of a new owner at once (XFixes) or within
      // their poll; looking every few milliseconds stands in for both.
      take_over(looked_at);
      if (!later.empty()) continue;
      if (!(ev = xcb_poll_for_event(c))) {
        if (xcb_connection_has_error(c)) return 0;
        struct timespec pause{0, 5'000'000};
        nanosleep(&pause, nullptr);
        continue;
      }
    } else if (!(ev = xcb_wait_for_event(c))) {
      return 0;
    }
    if ((ev->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
      auto r = *reinterpret_cast<xcb_selection_request_event_t*>(ev);
      if (r.selection == clipboard) {
        serve_clipboard(r);
      } else if (r.selection == manager && r.target == save_targets) {
        print("asked");
        if (mode == "refuse") {
          notify(r, XCB_ATOM_NONE);
        } else if (mode == "save" || take) {
          if (save(r)) {
            xcb_set_selection_owner(c, win, clipboard, XCB_CURRENT_TIME);
            auto text = kept.find(utf8);
            print("saved " + std::to_string(text == kept.end() ? 0 : text->second.second.size()));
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
