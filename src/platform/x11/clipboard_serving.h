#pragma once
// Our text as the owner of the CLIPBOARD selection: answers other programs'
// requests for it as UTF8_STRING, TEXT and STRING (and TARGETS, TIMESTAMP,
// and MULTIPLE, through which clipboard managers fetch), large texts in INCR
// chunks. The program's clipboard thread serves with it while the program
// runs, and the clipboard keeper after the program has ended.
//
// Threads: the one thread that reads the connection's events; no locks,
// nothing blocks but the round trip of take().
#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace selvane::platform::x11 {

class ClipboardServing {
 public:
  using Clock = std::chrono::steady_clock;
  // A transfer to another program that waits for its next INCR chunk gives
  // up after this long without progress (the requestor may be gone).
  static constexpr std::chrono::seconds kTransferIdleLimit{10};

  // `window` owns the clipboard for us; the requestors' windows are watched
  // for as long as an INCR transfer to them runs.
  ClipboardServing(xcb_connection_t* c, xcb_window_t window);

  xcb_atom_t clipboard_atom() const { return atoms_.clipboard; }

  // Makes `window` the owner of CLIPBOARD as of server time `time`. The
  // server ignores a time before the selection's last change, so a keeper
  // given the time its program took the clipboard takes it only while no
  // other program has taken it since. True when we own it now.
  bool take(std::shared_ptr<const std::string> text, xcb_timestamp_t time);
  // Another program owns the clipboard now (SelectionClear).
  void lost() { text_.reset(); }
  // The text we own, or null.
  const std::shared_ptr<const std::string>& text() const { return text_; }
  // The server time at which we took it.
  xcb_timestamp_t since() const { return since_; }

  void serve(const xcb_selection_request_event_t& r);
  // A requestor deleted a property: the next chunk of its INCR transfer.
  void on_property_delete(const xcb_property_notify_event_t& p);
  // Ends the transfers that made no progress for too long; the milliseconds
  // until this should be called again, -1 when no transfer runs.
  int drop_stale_transfers();

 private:
  struct Atoms {
    xcb_atom_t clipboard, utf8, targets, text, incr, timestamp, multiple;
  };
  struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    std::shared_ptr<const std::string> data;
    std::size_t offset = 0;
    Clock::time_point last_progress;
  };

  void answer(const xcb_selection_request_event_t& r, xcb_atom_t property);
  void send_data(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type,
                 std::shared_ptr<const std::string> data);
  bool convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property);
  bool convert_multiple(xcb_window_t requestor, xcb_atom_t property);
  void end_transfer(std::vector<Transfer>::iterator it);

  xcb_connection_t* c_;
  xcb_window_t window_;
  Atoms atoms_{};
  std::size_t chunk_ = 0;
  std::shared_ptr<const std::string> text_;
  xcb_timestamp_t since_ = 0;
  std::vector<Transfer> transfers_;
};

}  // namespace selvane::platform::x11
