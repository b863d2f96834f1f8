/*
 * Answers requests for the clipboard from a text held in shared ownership, using the X selection
 * protocol. After take() succeeds, the event loop passes selection requests to serve(), which
 * writes the converted text into the requestor's property and then notifies it. Texts above the
 * chunk size become entries in transfers_, which on_property_delete() moves forward one chunk at a
 * time and drop_stale_transfers() clears when they stall. The owner of this object has to feed it
 * those events and call the stale check regularly while transfers run.
 */
#include "platform/x11/clipboard_serving.h"

#include <algorithm>
#include <cstring>

#include "platform/x11/text_encoding.h"
#include "platform/x11/xcb_support.h"

namespace selvane::platform::x11 {

ClipboardServing::ClipboardServing(xcb_connection_t* c, xcb_window_t window) : c_(c), window_(window) {
  // The order must match the members of Atoms, which are filled by position; a swapped pair would
  // compile and answer with the wrong atoms.
  atoms_ = {intern_atom(c, "CLIPBOARD"), intern_atom(c, "UTF8_STRING"), intern_atom(c, "TARGETS"),
            intern_atom(c, "TEXT"),      intern_atom(c, "INCR"),        intern_atom(c, "TIMESTAMP"),
            intern_atom(c, "MULTIPLE")};
  // The server states its limit in units of four bytes.
  std::size_t max_request = static_cast<std::size_t>(xcb_get_maximum_request_length(c)) * 4;
  // The 1024 bytes taken off leave room for the request's own header. A limit of 65535 units is
  // 262140 bytes and gives chunks of 261116; larger limits are capped at 262144, and limits up to
  // 4096 bytes give 3072.
  chunk_ = std::min<std::size_t>(256 * 1024, max_request > 4096 ? max_request - 1024 : 3072);
}

bool ClipboardServing::take(std::shared_ptr<const std::string> text, xcb_timestamp_t time) {
  xcb_set_selection_owner(c_, window_, atoms_.clipboard, time);
  // Setting the owner has no reply, and the server drops a stale time silently, so asking who owns
  // the clipboard now is the way to know.
  XcbPtr<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, atoms_.clipboard), nullptr));
  // On failure the earlier text_ and since_ stay untouched.
  if (!owner || owner->owner != window_) return false;
  text_ = std::move(text);
  since_ = time;
  return true;
}

void ClipboardServing::answer(const xcb_selection_request_event_t& r, xcb_atom_t property) {
  xcb_selection_notify_event_t n{};
  n.response_type = XCB_SELECTION_NOTIFY;
  n.time = r.time;
  n.requestor = r.requestor;
  n.selection = r.selection;
  n.target = r.target;
  n.property = property;
  // The requests on a connection are handled in order, so the property written before this call is
  // in place when the requestor is notified.
  xcb_send_event(c_, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
  xcb_flush(c_);
}

void ClipboardServing::send_data(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type,
                                 std::shared_ptr<const std::string> data) {
  if (data->size() <= chunk_) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                        static_cast<std::uint32_t>(data->size()), data->data());
    return;
  }
  // Too large for one request: announce INCR and hand out chunks each time
  // the requestor deletes the property.
  std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // Asks for the requestor's property events before the INCR announcement is written, so that its
  // first deletion cannot be missed.
  xcb_change_window_attributes(c_, requestor, XCB_CW_EVENT_MASK, &events);
  std::uint32_t size = static_cast<std::uint32_t>(data->size());
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, atoms_.incr, 32, 1, &size);
  // No text has gone out yet: the offset is 0 and the first chunk waits for the deletion of the
  // announcement. The transfer shares ownership of the data, so it can finish even after lost()
  // drops text_.
  transfers_.push_back(Transfer{requestor, property, type, std::move(data), 0, Clock::now()});
}

// Puts our text, as `target`, into `property` of the requestor's window;
// false for a target we do not offer.
bool ClipboardServing::convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property) {
  if (target == atoms_.targets) {
    xcb_atom_t list[] = {atoms_.targets, atoms_.timestamp, atoms_.multiple, atoms_.utf8, atoms_.text,
                         XCB_ATOM_STRING};
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32, 6, list);
  } else if (target == atoms_.timestamp) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1, &since_);
  } else if (target == atoms_.utf8 || target == atoms_.text) {
    // TEXT lets the owner choose the encoding, so the property's type says UTF8_STRING for both
    // targets.
    send_data(requestor, property, atoms_.utf8, text_);
  } else if (target == XCB_ATOM_STRING) {
    // The Latin-1 copy gets shared ownership of its own, because an INCR transfer may need it long
    // after this call.
    send_data(requestor, property, XCB_ATOM_STRING, std::make_shared<const std::string>(utf8_to_latin1(*text_)));
  } else {
    return false;
  }
  return true;
}

// MULTIPLE (ICCCM 2.6.2): the requestor's property lists (target,
// property) pairs; each target is converted into its property, and a pair
// whose conversion failed gets None as its property in the list we write
// back. Clipboard managers fetch everything they keep this way.
bool ClipboardServing::convert_multiple(xcb_window_t requestor, xcb_atom_t property) {
  if (property == XCB_ATOM_NONE) return false;  // ICCCM: MULTIPLE needs a property
  auto list = get_property(c_, requestor, property);
  if (!list || list->format != 32 || list->bytes.size() < 8) return false;
  // Rounds down to whole pairs: 20 bytes give 20 / 8 * 2 = 4 atoms, and the odd fifth atom is
  // ignored.
  std::vector<xcb_atom_t> pairs(list->bytes.size() / 8 * 2);
  std::memcpy(pairs.data(), list->bytes.data(), pairs.size() * sizeof(xcb_atom_t));
  bool changed = false;
  for (std::size_t i = 0; i < pairs.size(); i += 2) {
    xcb_atom_t target = pairs[i], into = pairs[i + 1];
    // A MULTIPLE inside the list counts as a failed pair, so requests do not nest.
    bool done = into != XCB_ATOM_NONE && target != atoms_.multiple && convert(requestor, target, into);
    if (!done && into != XCB_ATOM_NONE) {
      pairs[i + 1] = XCB_ATOM_NONE;
      changed = true;
    }
  }
  if (changed)
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, list->type, 32,
                        static_cast<std::uint32_t>(pairs.size()), pairs.data());
  // True even if single pairs failed: the list written back tells the requestor which ones.
  return true;
}

void ClipboardServing::serve(const xcb_selection_request_event_t& r) {
  bool served = false;
  xcb_atom_t property = r.property;
  // A request stamped before we took the clipboard was meant for an earlier owner and is refused;
  // XCB_CURRENT_TIME carries no real time and passes.
  if (r.selection == atoms_.clipboard && text_ && (r.time == XCB_CURRENT_TIME || r.time >= since_)) {
    if (r.target == atoms_.multiple) {
      served = convert_multiple(r.requestor, property);
    } else {
      // An obsolete requestor may leave the property None: use the target.
      if (property == XCB_ATOM_NONE) property = r.target;
      served = convert(r.requestor, r.target, property);
    }
  }
  // A refusal is answered as well, with None as the property, so that the requestor does not wait
  // for a reply.
  answer(r, served ? property : xcb_atom_t{XCB_ATOM_NONE});
}

void ClipboardServing::on_property_delete(const xcb_property_notify_event_t& p) {
  auto it = std::find_if(transfers_.begin(), transfers_.end(),
                         [&](const Transfer& t) { return t.requestor == p.window && t.property == p.atom; });
  if (it == transfers_.end()) return;
  // With chunks of 261116 bytes, a text of 600000 goes out as 261116, 261116, 77768 and then 0
  // bytes.
  std::size_t n = std::min(chunk_, it->data->size() - it->offset);
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, it->requestor, it->property, it->type, 8,
                      static_cast<std::uint32_t>(n), it->data->data() + it->offset);
  xcb_flush(c_);
  if (n == 0) {  // the empty chunk ends the transfer
    end_transfer(it);
    // Returns at once, because end_transfer has erased the entry that `it` points to.
    return;
  }
  it->offset += n;
  it->last_progress = Clock::now();
}

void ClipboardServing::end_transfer(std::vector<Transfer>::iterator it) {
  // Copied first, since the erase below makes `it` invalid.
  xcb_window_t requestor = it->requestor;
  transfers_.erase(it);
  bool still_used = std::any_of(transfers_.begin(), transfers_.end(),
                                [&](const Transfer& t) { return t.requestor == requestor; });
  // Another transfer to the same window still depends on its property events, so the watch ends
  // with the last one.
  if (!still_used) {
    std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(c_, requestor, XCB_CW_EVENT_MASK, &none);
    xcb_flush(c_);
  }
}

int ClipboardServing::drop_stale_transfers() {
  auto now = Clock::now();
  for (auto it = transfers_.begin(); it != transfers_.end();) {
    if (now - it->last_progress > kTransferIdleLimit) {
      end_transfer(it);
      // The erase invalidates iterators, so the scan starts over; entries already passed are
      // simply checked again.
      it = transfers_.begin();
    } else {
      ++it;
    }
  }
  // With a check each second, a stalled transfer goes soon after its ten seconds are over.
  return transfers_.empty() ? -1 : 1000;
}

}  // namespace selvane::platform::x11
