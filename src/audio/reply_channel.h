#pragma once
// A single-use reply channel: one value at most travels from a ReplySender to
// its ReplyReceiver. Dropping the sender without sending closes the channel,
// so a waiting receiver wakes with nothing; a value sent after the receiver
// is gone is dropped. Either end may live on any thread; each end belongs to
// one thread at a time. Only ReplyReceiver::recv blocks.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace selvane {

namespace detail {
template <typename T>
struct ReplySlot {
  std::mutex lock;
  std::condition_variable ready;
  std::optional<T> value;
  bool sender_done = false;
  bool receiver_gone = false;
};
}  // namespace detail

template <typename T>
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<detail::ReplySlot<T>> slot) : slot_(std::move(slot)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept {
    if (this != &other) {
      close();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ~ReplySender() { close(); }

  // Hands the value over and closes this end. False (value dropped) when the
  // receiver is gone or a value was already sent. Never blocks but briefly.
  bool send(T value) {
    if (!slot_) return false;
    auto slot = std::move(slot_);
    std::lock_guard guard(slot->lock);
    slot->sender_done = true;
    slot->ready.notify_all();
    if (slot->receiver_gone) return false;
    slot->value.emplace(std::move(value));
    return true;
  }

 private:
  void close() {
    if (!slot_) return;
    auto slot = std::move(slot_);
    std::lock_guard guard(slot->lock);
    slot->sender_done = true;
    slot->ready.notify_all();
  }

  std::shared_ptr<detail::ReplySlot<T>> slot_;
};

template <typename T>
class ReplyReceiver {
 public:
  explicit ReplyReceiver(std::shared_ptr<detail::ReplySlot<T>> slot) : slot_(std::move(slot)) {}
  ReplyReceiver(ReplyReceiver&&) noexcept = default;
  ReplyReceiver& operator=(ReplyReceiver&& other) noexcept {
    if (this != &other) {
      release();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  ReplyReceiver(const ReplyReceiver&) = delete;
  ReplyReceiver& operator=(const ReplyReceiver&) = delete;
  ~ReplyReceiver() { release(); }

  // Blocks until the value arrives or the sender is dropped (then nothing).
  std::optional<T> recv() {
    if (!slot_) return std::nullopt;
    std::unique_lock guard(slot_->lock);
    slot_->ready.wait(guard, [&] { return slot_->sender_done; });
    return take(guard);
  }

  // As recv, but gives up (nothing) after `timeout`.
  template <typename Rep, typename Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    if (!slot_) return std::nullopt;
    std::unique_lock guard(slot_->lock);
    if (!slot_->ready.wait_for(guard, timeout, [&] { return slot_->sender_done; })) {
      return std::nullopt;
    }
    return take(guard);
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    std::optional<T> out = std::move(slot_->value);
    slot_->value.reset();
    return out;
  }

  void release() {
    if (!slot_) return;
    std::lock_guard guard(slot_->lock);
    slot_->receiver_gone = true;
    slot_->value.reset();
  }

  std::shared_ptr<detail::ReplySlot<T>> slot_;
};

// A fresh channel for one request: the sender goes with the request, the
// requester keeps the receiver.
template <typename T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply_channel() {
  auto slot = std::make_shared<detail::ReplySlot<T>>();
  return {ReplySender<T>(slot), ReplyReceiver<T>(slot)};
}

}  // namespace selvane
