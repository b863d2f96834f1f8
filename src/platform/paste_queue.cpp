#include "platform/paste_queue.h"

#include <thread>
#include <utility>

namespace selvane::platform {
namespace {

// Whether the clipboard still holds the text a paste put there: we still
// own it, or a clipboard manager that takes over every copy now serves the
// same text. Anything else (a copy the user made meanwhile, a picture, an
// owner that does not answer) is not ours to replace.
bool still_holds(Clipboard& clipboard, std::string_view pasted) {
  auto now = clipboard.text();
  return now && *now == pasted;
}

}  // namespace

// One caller's place in the queue, drawn on construction: it waits until
// its number is served, and holds the queue until destroyed.
class PasteQueue::Ticket {
 public:
  explicit Ticket(PasteQueue& q) : q_(q) {
    std::unique_lock lock(q_.m_);
    std::uint64_t ticket = q_.next_ticket_++;
    q_.cv_.wait(lock, [&] { return q_.serving_ == ticket && !q_.held_; });
    q_.in_turn_ = true;
  }
  ~Ticket() {
    {
      std::lock_guard lock(q_.m_);
      q_.in_turn_ = false;
      ++q_.serving_;
    }
    q_.cv_.notify_all();
  }
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;

 private:
  PasteQueue& q_;
};

PasteQueue::PasteQueue(Clipboard& clipboard, KeyInjector& keys, Wait wait)
    : clipboard_(clipboard), keys_(keys), wait_(std::move(wait)) {
  if (!wait_) wait_ = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

Result<std::optional<std::string>> PasteQueue::swap_clipboard(std::string_view text) {
  // An unreadable, empty or non-text clipboard simply has no previous text.
  std::optional<std::string> previous;
  if (auto old = clipboard_.text()) previous = std::move(*old);
  if (auto set = clipboard_.set_text(text); !set) return fail(set.error());
  return previous;
}

Result<std::optional<std::string>> PasteQueue::set_clipboard_text(std::string_view text) {
  Ticket ticket(*this);
  return swap_clipboard(text);
}

Result<Delivery> PasteQueue::send_ctrl_v() {
  auto simulator = keys_.create();
  if (!simulator) return fail(simulator.error());
  // Stops at the first failure; the simulator lets go of Control when it
  // goes out of scope.
  if (auto r = (*simulator)->key(InjectedKey::Control, KeyDirection::Press); !r) return fail(r.error());
  if (auto r = (*simulator)->key(InjectedKey::V, KeyDirection::Click); !r) return fail(r.error());
  if (auto r = (*simulator)->key(InjectedKey::Control, KeyDirection::Release); !r) return fail(r.error());
  return (*simulator)->send(cut_wait_);
}

Result<Pasted> PasteQueue::paste_text(std::string_view text) {
  Ticket ticket(*this);
  auto previous = swap_clipboard(text);
  if (!previous) return fail(previous.error());
  wait_(kSettle);
  // Returns once the keys are sent, which may be later than asked while the
  // person still holds keys: the restore delay counts from then.
  Result<Delivery> sent = send_ctrl_v();
  // Keys crossed by the person's: the window may have got nothing, so the
  // text stays on the clipboard for them to paste themselves.
  if (sent && *sent == Delivery::Crossed) return Pasted::LeftOnClipboard;
  wait_(kRestoreDelay);
  // A failed restore is not the caller's concern: the paste itself is done.
  if (*previous && still_holds(clipboard_, text)) (void)clipboard_.set_text(**previous);
  if (!sent) return fail(sent.error());
  return Pasted::Typed;
}

void PasteQueue::resume() {
  {
    std::lock_guard lock(m_);
    held_ = false;
    cut_wait_ = false;
  }
  cv_.notify_all();
}

bool PasteQueue::run_between_pastes(std::chrono::steady_clock::time_point deadline,
                                    const std::function<void()>& step, ThenPastes then) {
  auto release = [&] {
    if (then == ThenPastes::Resume) resume();
  };
  {
    std::unique_lock lock(m_);
    held_ = true;
    cut_wait_ = true;
    if (!cv_.wait_until(lock, deadline, [&] { return !in_turn_; })) {
      lock.unlock();
      release();
      return false;
    }
  }
  step();
  release();
  return true;
}

}  // namespace selvane::platform
