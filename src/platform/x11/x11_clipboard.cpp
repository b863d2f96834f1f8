#include "platform/x11/x11_clipboard.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "core/log.h"
#include "platform/x11/text_encoding.h"
#include "platform/x11/xcb_loop.h"
#include "platform/x11/xcb_support.h"

namespace selvane::platform {

using x11::XcbLoop;
using x11::XcbPtr;
using Clock = X11Clipboard::Clock;

namespace {

// A transfer to another program that waits for its next INCR chunk gives
// up after this long without progress (the requestor may be gone).
constexpr auto kTransferIdleLimit = std::chrono::seconds(10);

struct Atoms {
  xcb_atom_t clipboard, utf8, targets, text, incr, timestamp, read_property, time_property;
  xcb_atom_t manager, save_targets, save_property, multiple;
};

}  // namespace

class X11Clipboard::Keeper {
 public:
  static Result<std::unique_ptr<Keeper>> open() {
    auto loop = XcbLoop::open();
    if (!loop) return fail(loop.error());
    return std::unique_ptr<Keeper>(new Keeper(std::move(*loop)));
  }

  ~Keeper() {
    loop_->stop();
    thread_.join();
  }

  enum class Kind { Read, Set, HandOver };

  Result<std::string> submit(Kind kind, std::string_view text) {
    auto command = std::make_shared<Command>();
    command->kind = kind;
    command->text = std::string(text);
    return commands_.submit(std::move(command), *loop_);
  }

  Result<HandOver> hand_over(Clock::time_point deadline) {
    auto command = std::make_shared<Command>();
    command->kind = Kind::HandOver;
    command->deadline = deadline;
    // A read under way is served first; the deadline covers that wait too.
    auto done = commands_.submit(command, *loop_, deadline);
    if (!done) return HandOver::NoAnswer;
    if (!*done) return fail(done->error());
    return command->outcome;
  }

 private:
  struct Command {
    Kind kind = Kind::Read;
    std::string text;
    Clock::time_point deadline;             // HandOver
    HandOver outcome = HandOver::NotOwned;  // HandOver, set before done
    std::promise<Result<std::string>> done;
  };
  struct Save {
    std::shared_ptr<Command> command;
    Clock::time_point deadline;
  };
  struct Read {
    std::shared_ptr<Command> command;
    Clock::time_point deadline;
    xcb_atom_t target = XCB_ATOM_NONE;
    bool incr = false;
    xcb_atom_t type = XCB_ATOM_NONE;
    std::string data;
  };
  struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    std::shared_ptr<const std::string> data;
    std::size_t offset = 0;
    Clock::time_point last_progress;
  };

  explicit Keeper(std::unique_ptr<XcbLoop> loop) : loop_(std::move(loop)) {
    xcb_connection_t* c = loop_->conn();
    atoms_ = {x11::intern_atom(c, "CLIPBOARD"), x11::intern_atom(c, "UTF8_STRING"),
              x11::intern_atom(c, "TARGETS"),   x11::intern_atom(c, "TEXT"),
              x11::intern_atom(c, "INCR"),      x11::intern_atom(c, "TIMESTAMP"),
              x11::intern_atom(c, "SELVANE_CLIPBOARD_READ"), x11::intern_atom(c, "SELVANE_CLIPBOARD_TIME"),
              x11::intern_atom(c, "CLIPBOARD_MANAGER"), x11::intern_atom(c, "SAVE_TARGETS"),
              x11::intern_atom(c, "SELVANE_CLIPBOARD_SAVE"), x11::intern_atom(c, "MULTIPLE")};
    window_ = xcb_generate_id(c);
    std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, loop_->root(), -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    std::size_t max_request = static_cast<std::size_t>(xcb_get_maximum_request_length(c)) * 4;
    chunk_ = std::min<std::size_t>(256 * 1024, max_request > 4096 ? max_request - 1024 : 3072);
    thread_ = std::thread([this] { run(); });
  }

  // ----- our own text -----

  Result<std::string> take_ownership(const std::string& text) {
    xcb_connection_t* c = loop_->conn();
    auto time = x11::server_time(c, window_, atoms_.time_property,
                                 [&](xcb_generic_event_t* ev) { loop_->kept().push_back(ev); });
    if (!time) return fail("the X display connection is closed");
    xcb_set_selection_owner(c, window_, atoms_.clipboard, *time);
    XcbPtr<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms_.clipboard), nullptr));
    if (!owner || owner->owner != window_) return fail("could not take the clipboard");
    owned_ = std::make_shared<const std::string>(text);
    owned_since_ = *time;
    return std::string();
  }

  void answer(const xcb_selection_request_event_t& r, xcb_atom_t property) {
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = r.time;
    n.requestor = r.requestor;
    n.selection = r.selection;
    n.target = r.target;
    n.property = property;
    xcb_send_event(loop_->conn(), 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
    xcb_flush(loop_->conn());
  }

  void send_data(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type,
                 std::shared_ptr<const std::string> data) {
    xcb_connection_t* c = loop_->conn();
    if (data->size() <= chunk_) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                          static_cast<std::uint32_t>(data->size()), data->data());
      return;
    }
    // Too large for one request: announce INCR and hand out chunks each time
    // the requestor deletes the property.
    std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &events);
    std::uint32_t size = static_cast<std::uint32_t>(data->size());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, atoms_.incr, 32, 1, &size);
    transfers_.push_back(Transfer{requestor, property, type, std::move(data), 0, Clock::now()});
  }

  // Puts our text, as `target`, into `property` of the requestor's window;
  // false for a target we do not offer.
  bool convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property) {
    xcb_connection_t* c = loop_->conn();
    if (target == atoms_.targets) {
      xcb_atom_t list[] = {atoms_.targets, atoms_.timestamp, atoms_.multiple, atoms_.utf8, atoms_.text,
                           XCB_ATOM_STRING};
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32, 6, list);
    } else if (target == atoms_.timestamp) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1,
                          &owned_since_);
    } else if (target == atoms_.utf8 || target == atoms_.text) {
      send_data(requestor, property, atoms_.utf8, owned_);
    } else if (target == XCB_ATOM_STRING) {
      send_data(requestor, property, XCB_ATOM_STRING,
                std::make_shared<const std::string>(x11::utf8_to_latin1(*owned_)));
    } else {
      return false;
    }
    return true;
  }

  // MULTIPLE (ICCCM 2.6.2): the requestor's property lists (target,
  // property) pairs; each target is converted into its property, and a pair
  // whose conversion failed gets None as its property in the list we write
  // back. Clipboard managers fetch everything they keep this way.
  bool convert_multiple(xcb_window_t requestor, xcb_atom_t property) {
    if (property == XCB_ATOM_NONE) return false;  // ICCCM: MULTIPLE needs a property
    auto list = x11::get_property(loop_->conn(), requestor, property);
    if (!list || list->format != 32 || list->bytes.size() < 8) return false;
    std::vector<xcb_atom_t> pairs(list->bytes.size() / 8 * 2);
    std::memcpy(pairs.data(), list->bytes.data(), pairs.size() * sizeof(xcb_atom_t));
    bool changed = false;
    for (std::size_t i = 0; i < pairs.size(); i += 2) {
      xcb_atom_t target = pairs[i], into = pairs[i + 1];
      bool done = into != XCB_ATOM_NONE && target != atoms_.multiple && convert(requestor, target, into);
      if (!done && into != XCB_ATOM_NONE) {
        pairs[i + 1] = XCB_ATOM_NONE;
        changed = true;
      }
    }
    if (changed)
      xcb_change_property(loop_->conn(), XCB_PROP_MODE_REPLACE, requestor, property, list->type, 32,
                          static_cast<std::uint32_t>(pairs.size()), pairs.data());
    return true;
  }

  void serve(const xcb_selection_request_event_t& r) {
    bool served = false;
    xcb_atom_t property = r.property;
    if (r.selection == atoms_.clipboard && owned_ &&
        (r.time == XCB_CURRENT_TIME || r.time >= owned_since_)) {
      if (r.target == atoms_.multiple) {
        served = convert_multiple(r.requestor, property);
      } else {
        // An obsolete requestor may leave the property None: use the target.
        if (property == XCB_ATOM_NONE) property = r.target;
        served = convert(r.requestor, r.target, property);
      }
    }
    answer(r, served ? property : xcb_atom_t{XCB_ATOM_NONE});
  }

  void continue_transfer(const xcb_property_notify_event_t& p) {
    auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
      return t.requestor == p.window && t.property == p.atom;
    });
    if (it == transfers_.end()) return;
    std::size_t n = std::min(chunk_, it->data->size() - it->offset);
    xcb_change_property(loop_->conn(), XCB_PROP_MODE_REPLACE, it->requestor, it->property, it->type, 8,
                        static_cast<std::uint32_t>(n), it->data->data() + it->offset);
    xcb_flush(loop_->conn());
    if (n == 0) {  // the empty chunk ends the transfer
      end_transfer(it);
      return;
    }
    it->offset += n;
    it->last_progress = Clock::now();
  }

  void end_transfer(std::vector<Transfer>::iterator it) {
    xcb_window_t requestor = it->requestor;
    transfers_.erase(it);
    bool still_used = std::any_of(transfers_.begin(), transfers_.end(),
                                  [&](const Transfer& t) { return t.requestor == requestor; });
    if (!still_used) {
      std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
      xcb_change_window_attributes(loop_->conn(), requestor, XCB_CW_EVENT_MASK, &none);
      xcb_flush(loop_->conn());
    }
  }

  void drop_stale_transfers() {
    auto now = Clock::now();
    for (auto it = transfers_.begin(); it != transfers_.end();) {
      if (now - it->last_progress > kTransferIdleLimit) {
        end_transfer(it);
        it = transfers_.begin();
      } else {
        ++it;
      }
    }
  }

  // ----- another program's text -----

  void start_read(std::shared_ptr<Command> command) {
    // Ask the server rather than trusting owned_: another program may have
    // taken the clipboard with its SelectionClear still on the way to us.
    xcb_connection_t* c = loop_->conn();
    XcbPtr<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms_.clipboard), nullptr));
    if (owner && owner->owner == window_ && owned_) {
      command->done.set_value(*owned_);
      return;
    }
    if (!owner || owner->owner == window_ || owner->owner == XCB_WINDOW_NONE) {
      command->done.set_value(fail("the clipboard is empty"));
      return;
    }
    read_.emplace();
    read_->command = std::move(command);
    read_->deadline = Clock::now() + kReadLimit;
    read_->target = atoms_.utf8;
    request_conversion();
  }

  void request_conversion() {
    xcb_convert_selection(loop_->conn(), window_, atoms_.clipboard, read_->target, atoms_.read_property,
                          XCB_CURRENT_TIME);
    xcb_flush(loop_->conn());
  }

  void finish_read(Result<std::string> result) {
    read_->command->done.set_value(std::move(result));
    read_.reset();
  }

  Result<std::string> as_text(xcb_atom_t type, const std::string& bytes) {
    if (type == atoms_.utf8) return x11::valid_utf8(bytes);
    if (type == XCB_ATOM_STRING) return x11::latin1_to_utf8(bytes);
    return fail("the clipboard holds no text");
  }

  void on_selection_notify(const xcb_selection_notify_event_t& n) {
    if (save_ && n.requestor == window_ && n.selection == atoms_.manager && n.target == atoms_.save_targets) {
      finish_hand_over(n.property == XCB_ATOM_NONE ? HandOver::Refused : HandOver::Saved);
      return;
    }
    if (!read_ || read_->incr || n.requestor != window_ || n.selection != atoms_.clipboard) return;
    if (n.property == XCB_ATOM_NONE) {
      if (read_->target == atoms_.utf8) {
        read_->target = XCB_ATOM_STRING;  // an older program may still offer Latin-1
        request_conversion();
      } else {
        finish_read(fail("the clipboard holds no text"));
      }
      return;
    }
    // Reading with delete also tells an INCR sender to start.
    auto p = x11::get_property(loop_->conn(), window_, atoms_.read_property, true);
    xcb_flush(loop_->conn());
    if (!p) return finish_read(fail("the clipboard could not be read"));
    if (p->type == atoms_.incr) {
      read_->incr = true;  // the chunks come within the same deadline
      return;
    }
    finish_read(as_text(p->type, p->bytes));
  }

  void on_incr_chunk() {
    auto p = x11::get_property(loop_->conn(), window_, atoms_.read_property, true);
    xcb_flush(loop_->conn());
    if (!p) return finish_read(fail("the clipboard could not be read"));
    if (p->type == XCB_ATOM_NONE) return;  // our own delete, or nothing yet
    if (p->bytes.empty()) return finish_read(as_text(read_->type, read_->data));
    read_->type = p->type;
    read_->data += p->bytes;
  }

  // ----- handing our text to the clipboard manager -----

  void answer_hand_over(const std::shared_ptr<Command>& command, HandOver outcome) {
    command->outcome = outcome;
    command->done.set_value(std::string());
  }

  void start_hand_over(std::shared_ptr<Command> command) {
    // Its caller gave up while a read kept us busy: ask nobody any more.
    if (Clock::now() >= command->deadline) return answer_hand_over(command, HandOver::NoAnswer);
    xcb_connection_t* c = loop_->conn();
    XcbPtr<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms_.clipboard), nullptr));
    if (!owner || owner->owner != window_ || !owned_) return answer_hand_over(command, HandOver::NotOwned);
    XcbPtr<xcb_get_selection_owner_reply_t> manager(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms_.manager), nullptr));
    if (!manager || manager->owner == XCB_WINDOW_NONE) return answer_hand_over(command, HandOver::NoManager);
    // The targets worth keeping: the text in its three forms.
    xcb_atom_t keep[] = {atoms_.utf8, atoms_.text, XCB_ATOM_STRING};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, atoms_.save_property, XCB_ATOM_ATOM, 32, 3, keep);
    xcb_convert_selection(c, window_, atoms_.manager, atoms_.save_targets, atoms_.save_property, XCB_CURRENT_TIME);
    xcb_flush(c);
    const auto deadline = command->deadline;
    save_.emplace(Save{std::move(command), deadline});
  }

  void finish_hand_over(HandOver result) {
    answer_hand_over(save_->command, result);
    save_.reset();
  }

  // ----- the loop -----

  void handle(xcb_generic_event_t* ev) {
    switch (ev->response_type & 0x7f) {
      case XCB_SELECTION_REQUEST:
        serve(*reinterpret_cast<xcb_selection_request_event_t*>(ev));
        break;
      case XCB_SELECTION_CLEAR: {
        auto* clear = reinterpret_cast<xcb_selection_clear_event_t*>(ev);
        if (clear->selection == atoms_.clipboard) owned_.reset();
        break;
      }
      case XCB_SELECTION_NOTIFY:
        on_selection_notify(*reinterpret_cast<xcb_selection_notify_event_t*>(ev));
        break;
      case XCB_PROPERTY_NOTIFY: {
        auto* p = reinterpret_cast<xcb_property_notify_event_t*>(ev);
        if (p->window == window_) {
          if (read_ && read_->incr && p->atom == atoms_.read_property && p->state == XCB_PROPERTY_NEW_VALUE)
            on_incr_chunk();
        } else if (p->state == XCB_PROPERTY_DELETE) {
          continue_transfer(*p);
        }
        break;
      }
      default:  // errors of requests to windows that went away: nothing to do
        break;
    }
    std::free(ev);
  }

  void run_commands() {
    while (!read_ && !save_) {
      std::shared_ptr<Command> command = commands_.pop();
      if (!command) return;
      switch (command->kind) {
        case Kind::Set:
          command->done.set_value(take_ownership(command->text));
          break;
        case Kind::Read:
          start_read(std::move(command));
          break;
        case Kind::HandOver:
          start_hand_over(std::move(command));
          break;
      }
    }
  }

  void run() {
    while (!loop_->stopping()) {
      run_commands();
      while (xcb_generic_event_t* ev = loop_->next_event()) handle(ev);
      if (loop_->lost()) {
        log_line("clipboard: lost the X display connection");
        break;
      }
      if (read_ && Clock::now() >= read_->deadline) {
        finish_read(fail("the clipboard's owner did not answer in time"));
        continue;
      }
      if (save_ && Clock::now() >= save_->deadline) {
        finish_hand_over(HandOver::NoAnswer);
        continue;
      }
      drop_stale_transfers();
      int timeout = -1;
      auto until = [](Clock::time_point deadline) {
        return std::max(0, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(
                               deadline - Clock::now()).count()));
      };
      if (read_) timeout = until(read_->deadline);
      if (save_) timeout = timeout < 0 ? until(save_->deadline) : std::min(timeout, until(save_->deadline));
      if (!transfers_.empty()) timeout = timeout < 0 ? 1000 : std::min(timeout, 1000);
      loop_->wait(timeout);
    }
    if (read_) finish_read(fail("the X display connection is closed"));
    if (save_) {
      save_->command->done.set_value(fail("the X display connection is closed"));
      save_.reset();
    }
    commands_.close("the X display connection is closed");
    xcb_destroy_window(loop_->conn(), window_);
    xcb_flush(loop_->conn());
  }

  std::unique_ptr<XcbLoop> loop_;
  Atoms atoms_{};
  xcb_window_t window_ = 0;
  std::size_t chunk_ = 0;

  std::shared_ptr<const std::string> owned_;
  xcb_timestamp_t owned_since_ = 0;
  std::optional<Read> read_;
  std::optional<Save> save_;
  std::vector<Transfer> transfers_;

  x11::CommandQueue<Command> commands_;
  std::thread thread_;
};

Result<std::unique_ptr<X11Clipboard>> X11Clipboard::start() {
  auto keeper = Keeper::open();
  if (!keeper) return fail(keeper.error());
  return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(*keeper)));
}

X11Clipboard::X11Clipboard(std::unique_ptr<Keeper> keeper) : keeper_(std::move(keeper)) {}
X11Clipboard::~X11Clipboard() = default;

Result<std::string> X11Clipboard::text() { return keeper_->submit(Keeper::Kind::Read, {}); }

Result<> X11Clipboard::set_text(std::string_view text) {
  auto r = keeper_->submit(Keeper::Kind::Set, text);
  if (!r) return fail(r.error());
  return {};
}

Result<HandOver> X11Clipboard::hand_over(Clock::time_point deadline) { return keeper_->hand_over(deadline); }

}  // namespace selvane::platform
