/*
 * Runs the clipboard on one thread that does its X work; callers queue a Command and wait for its
 * promise. Each turn of that thread's loop starts queued commands, handles events, checks
 * deadlines and then sleeps. Setting or looking up our own text is answered on the spot, while a
 * read of another program or a hand-over stays pending until an event or its deadline ends it, and
 * no further command starts meanwhile. Requests from other programs are still served in that time,
 * which a hand-over depends on, since the manager fetches the text from us.
 */
#include "platform/x11/x11_clipboard.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "core/log.h"
#include "platform/x11/clipboard_serving.h"
#include "platform/x11/text_encoding.h"
#include "platform/x11/xcb_loop.h"
#include "platform/x11/xcb_support.h"

namespace selvane::platform {

using x11::XcbLoop;
using x11::XcbPtr;
using Clock = X11Clipboard::Clock;

namespace {

// Filled by position in the ClipboardThread constructor, so the order of these fields must match
// the order of the intern_atom calls there.
struct Atoms {
  xcb_atom_t clipboard, utf8, text, incr, read_property, time_property, manager, save_targets, save_property;
};

}  // namespace

// Once the thread runs, serving_, read_ and save_ are touched by it alone and need no lock;
// callers reach them only through commands_.
class X11Clipboard::ClipboardThread {
 public:
  static Result<std::unique_ptr<ClipboardThread>> open() {
    auto loop = XcbLoop::open();
    if (!loop) return fail(loop.error());
    return std::unique_ptr<ClipboardThread>(new ClipboardThread(std::move(*loop)));
  }

  // The loop is told to stop before the join, since run() may be sleeping with no time limit. The
  // join also makes sure the thread is done before the members it uses are destroyed.
  ~ClipboardThread() {
    loop_->stop();
    thread_.join();
  }

  enum class Kind { Read, Set, HandOver, Owned };

  // Blocks until the command is answered. A Set queued behind a read under way waits for that read
  // to end.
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
    // An empty result means the deadline passed. The thread may still hold the command then, which
    // is why it is shared and not owned by this caller.
    if (!done) return HandOver::NoAnswer;
    if (!*done) return fail(done->error());
    // Written before the promise is set, so the value is complete and visible here.
    return command->outcome;
  }

  Result<std::optional<OwnedText>> owned_text(Clock::time_point deadline) {
    auto command = std::make_shared<Command>();
    command->kind = Kind::Owned;
    auto done = commands_.submit(command, *loop_, deadline);
    if (!done) return fail("the clipboard thread did not answer in time");
    if (!*done) return fail(done->error());
    return std::move(command->owned);
  }

 private:
  // One request and its answer. Every path through the thread has to set done exactly once: a
  // second set_value would throw.
  struct Command {
    Kind kind = Kind::Read;
    std::string text;
    Clock::time_point deadline;             // HandOver
    HandOver outcome = HandOver::NotOwned;  // HandOver, set before done
    std::optional<OwnedText> owned;         // Owned, set before done
    std::promise<Result<std::string>> done;
  };
  struct Save {
    std::shared_ptr<Command> command;
    Clock::time_point deadline;
  };
  // A paste in progress. The target starts as UTF8_STRING and falls back to STRING once; with incr
  // set, chunks gather in data and type follows the latest of them.
  struct Read {
    std::shared_ptr<Command> command;
    Clock::time_point deadline;
    xcb_atom_t target = XCB_ATOM_NONE;
    bool incr = false;
    xcb_atom_t type = XCB_ATOM_NONE;
    std::string data;
  };
  explicit ClipboardThread(std::unique_ptr<XcbLoop> loop) : loop_(std::move(loop)) {
    xcb_connection_t* c = loop_->conn();
    atoms_ = {x11::intern_atom(c, "CLIPBOARD"),
              x11::intern_atom(c, "UTF8_STRING"),
              x11::intern_atom(c, "TEXT"),
              x11::intern_atom(c, "INCR"),
              x11::intern_atom(c, "SELVANE_CLIPBOARD_READ"),
              x11::intern_atom(c, "SELVANE_CLIPBOARD_TIME"),
              x11::intern_atom(c, "CLIPBOARD_MANAGER"),
              x11::intern_atom(c, "SAVE_TARGETS"),
              x11::intern_atom(c, "SELVANE_CLIPBOARD_SAVE")};
    window_ = xcb_generate_id(c);
    // INCR chunks are announced as property changes on this window; without this mask
    // on_incr_chunk would not run.
    std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, loop_->root(), -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    serving_.emplace(c, window_);
    // Started last, so that run() finds the atoms, the window and serving_ ready.
    thread_ = std::thread([this] { run(); });
  }

  // ----- our own text -----

  Result<std::string> take_ownership(const std::string& text) {
    // Ownership is taken with a real server time and not XCB_CURRENT_TIME. Events handed over
    // during the wait are kept for the loop, because dropping them could lose a request or an
    // answer.
    auto time = x11::server_time(loop_->conn(), window_, atoms_.time_property,
                                 [&](xcb_generic_event_t* ev) { loop_->kept().push_back(ev); });
    if (!time) return fail("the X display connection is closed");
    if (!serving_->take(std::make_shared<const std::string>(text), *time)) return fail("could not take the clipboard");
    return std::string();
  }

  // Two things must hold: the server names our window as owner, and there is text to serve. A
  // failed reply counts as not owning.
  bool own_clipboard() {
    xcb_connection_t* c = loop_->conn();
    XcbPtr<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms_.clipboard), nullptr));
    return owner && owner->owner == window_ && serving_->text();
  }

  void answer_owned(const std::shared_ptr<Command>& command) {
    // Ask the server: another program may have taken the clipboard with its
    // SelectionClear still on the way to us.
    if (own_clipboard()) command->owned = OwnedText{*serving_->text(), serving_->since()};
    command->done.set_value(std::string());
  }

  // ----- another program's text -----

  void start_read(std::shared_ptr<Command> command) {
    // Ask the server rather than trusting our own record: another program
    // may have taken the clipboard with its SelectionClear still on the way.
    xcb_connection_t* c = loop_->conn();
    XcbPtr<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms_.clipboard), nullptr));
    // Our own text is answered from memory, without a conversion request.
    if (owner && owner->owner == window_ && serving_->text()) {
      command->done.set_value(*serving_->text());
      return;
    }
    // Our window as owner with no text to serve counts as empty, just like no owner or a failed
    // reply.
    if (!owner || owner->owner == window_ || owner->owner == XCB_WINDOW_NONE) {
      command->done.set_value(fail("the clipboard is empty"));
      return;
    }
    read_.emplace();
    read_->command = std::move(command);
    // The limit runs from here and not from the caller's submit, so time spent in the queue is not
    // counted. The fallback to STRING does not renew it.
    read_->deadline = Clock::now() + kReadLimit;
    read_->target = atoms_.utf8;
    request_conversion();
  }

  void request_conversion() {
    xcb_convert_selection(loop_->conn(), window_, atoms_.clipboard, read_->target, atoms_.read_property,
                          XCB_CURRENT_TIME);
    // Without the flush the request could stay in xcb's buffer while the loop sleeps waiting for
    // its answer.
    xcb_flush(loop_->conn());
  }

  // Needs read_ to be set, and leaves it empty so that run_commands can go on; callers must not
  // touch read_ afterwards.
  void finish_read(Result<std::string> result) {
    read_->command->done.set_value(std::move(result));
    read_.reset();
  }

  // Goes by the type the owner delivered, not the one we asked for: STRING bytes sent in answer to
  // a UTF8_STRING request are still decoded as Latin-1.
  Result<std::string> as_text(xcb_atom_t type, const std::string& bytes) {
    if (type == atoms_.utf8) return x11::valid_utf8(bytes);
    if (type == XCB_ATOM_STRING) return x11::latin1_to_utf8(bytes);
    return fail("the clipboard holds no text");
  }

  // Sorts two kinds of answer: one from the clipboard manager ends the hand-over, one for
  // CLIPBOARD moves the read on. The rest is ignored, such as an answer that arrives when no read
  // is under way.
  void on_selection_notify(const xcb_selection_notify_event_t& n) {
    if (save_ && n.requestor == window_ && n.selection == atoms_.manager && n.target == atoms_.save_targets) {
      // A property of None is how a selection owner says no.
      finish_hand_over(n.property == XCB_ATOM_NONE ? HandOver::Refused : HandOver::Saved);
      return;
    }
    if (!read_ || read_->incr || n.requestor != window_ || n.selection != atoms_.clipboard) return;
    if (n.property == XCB_ATOM_NONE) {
      // A refusal of UTF8_STRING leads to one more try; a refusal of STRING ends the read.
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
      // From here on the text comes through on_incr_chunk, and the check above ignores further
      // SelectionNotify events for this read.
      read_->incr = true;  // the chunks come within the same deadline
      return;
    }
    finish_read(as_text(p->type, p->bytes));
  }

  // Takes one chunk; deleting the property asks the sender for the next. An empty chunk ends the
  // transfer, so "ab", "cd" and then "" give "abcd". Conversion waits for that end because a UTF-8
  // character may be split between two chunks.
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

  // Sends the request only if time is left, the clipboard is ours and a manager exists; each
  // failed check answers the command at once. Otherwise the command waits in save_ for the
  // manager's SelectionNotify.
  void start_hand_over(std::shared_ptr<Command> command) {
    // Its caller gave up while a read kept us busy: ask nobody any more.
    if (Clock::now() >= command->deadline) return answer_hand_over(command, HandOver::NoAnswer);
    if (!own_clipboard()) return answer_hand_over(command, HandOver::NotOwned);
    xcb_connection_t* c = loop_->conn();
    XcbPtr<xcb_get_selection_owner_reply_t> manager(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms_.manager), nullptr));
    if (!manager || manager->owner == XCB_WINDOW_NONE) return answer_hand_over(command, HandOver::NoManager);
    // The targets worth keeping: the text in its three forms.
    xcb_atom_t keep[] = {atoms_.utf8, atoms_.text, XCB_ATOM_STRING};
    // Written before the request that names this property, since the manager reads from it which
    // targets to save.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, atoms_.save_property, XCB_ATOM_ATOM, 32, 3, keep);
    xcb_convert_selection(c, window_, atoms_.manager, atoms_.save_targets, atoms_.save_property, XCB_CURRENT_TIME);
    xcb_flush(c);
    // Copied out first: the braces below are evaluated left to right, so command is already moved
    // from when the second value is read.
    const auto deadline = command->deadline;
    save_.emplace(Save{std::move(command), deadline});
  }

  void finish_hand_over(HandOver result) {
    answer_hand_over(save_->command, result);
    save_.reset();
  }

  // ----- the loop -----

  void handle(xcb_generic_event_t* ev) {
    // The top bit only marks events sent by another client, as selection answers are, so it is
    // masked off before comparing.
    switch (ev->response_type & 0x7f) {
      case XCB_SELECTION_REQUEST:
        serving_->serve(*reinterpret_cast<xcb_selection_request_event_t*>(ev));
        break;
      case XCB_SELECTION_CLEAR: {
        auto* clear = reinterpret_cast<xcb_selection_clear_event_t*>(ev);
        if (clear->selection == atoms_.clipboard) serving_->lost();
        break;
      }
      case XCB_SELECTION_NOTIFY:
        on_selection_notify(*reinterpret_cast<xcb_selection_notify_event_t*>(ev));
        break;
      case XCB_PROPERTY_NOTIFY: {
        auto* p = reinterpret_cast<xcb_property_notify_event_t*>(ev);
        // Changes on our own window concern a read. A deletion on another window means a requestor
        // has taken what we wrote there, so serving_ can go on with its transfer.
        if (p->window == window_) {
          if (read_ && read_->incr && p->atom == atoms_.read_property && p->state == XCB_PROPERTY_NEW_VALUE)
            on_incr_chunk();
        } else if (p->state == XCB_PROPERTY_DELETE) {
          serving_->on_property_delete(*p);
        }
        break;
      }
      default:  // errors of requests to windows that went away: nothing to do
        break;
    }
    // The event belongs to this method; xcb allocates events with malloc, hence free.
    std::free(ev);
  }

  // Stops as soon as a command leaves a read or a hand-over pending, so read_ and save_ are never
  // both set. Later commands stay in the queue.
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
        case Kind::Owned:
          answer_owned(command);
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
        // Back to the top, so that a command queued behind this read can start before the thread
        // sleeps.
        continue;
      }
      if (save_ && Clock::now() >= save_->deadline) {
        finish_hand_over(HandOver::NoAnswer);
        continue;
      }
      const int transfer_timeout = serving_->drop_stale_transfers();
      // Here -1 means no limit, and the nearest deadline wins: 400 ms left for a read and 250 ms
      // for a transfer give a sleep of 250 ms.
      int timeout = -1;
      auto until = [](Clock::time_point deadline) {
        // Rounded up, so that 0.4 ms left becomes 1 ms and not a busy loop of zero waits; a
        // deadline already past gives 0.
        return std::max(0, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(
                               deadline - Clock::now()).count()));
      };
      if (read_) timeout = until(read_->deadline);
      if (save_) timeout = timeout < 0 ? until(save_->deadline) : std::min(timeout, until(save_->deadline));
      if (transfer_timeout >= 0) timeout = timeout < 0 ? transfer_timeout : std::min(timeout, transfer_timeout);
      loop_->wait(timeout);
    }
    // Callers still waiting are answered before the thread ends, as text() and set_text() wait
    // without a deadline. The queue is closed with the same error for commands that never started.
    if (read_) finish_read(fail("the X display connection is closed"));
    if (save_) {
      save_->command->done.set_value(fail("the X display connection is closed"));
      save_.reset();
    }
    commands_.close("the X display connection is closed");
    xcb_destroy_window(loop_->conn(), window_);
    xcb_flush(loop_->conn());
  }

  // Declared first and so destroyed last, after serving_, which was built on its connection.
  std::unique_ptr<XcbLoop> loop_;
  Atoms atoms_{};
  xcb_window_t window_ = 0;
  std::optional<x11::ClipboardServing> serving_;
  std::optional<Read> read_;
  std::optional<Save> save_;

  x11::CommandQueue<Command> commands_;
  std::thread thread_;
};

Result<std::unique_ptr<X11Clipboard>> X11Clipboard::start() {
  auto thread = ClipboardThread::open();
  if (!thread) return fail(thread.error());
  return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(*thread)));
}

X11Clipboard::X11Clipboard(std::unique_ptr<ClipboardThread> thread) : thread_(std::move(thread)) {}
// Defined here because unique_ptr needs the complete ClipboardThread to delete it.
X11Clipboard::~X11Clipboard() = default;

Result<std::string> X11Clipboard::text() { return thread_->submit(ClipboardThread::Kind::Read, {}); }

Result<> X11Clipboard::set_text(std::string_view text) {
  // A Set answers with an empty string, so only its error is passed on.
  auto r = thread_->submit(ClipboardThread::Kind::Set, text);
  if (!r) return fail(r.error());
  return {};
}

Result<HandOver> X11Clipboard::hand_over(Clock::time_point deadline) { return thread_->hand_over(deadline); }

Result<std::optional<OwnedText>> X11Clipboard::owned_text(Clock::time_point deadline) {
  return thread_->owned_text(deadline);
}

}  // namespace selvane::platform
