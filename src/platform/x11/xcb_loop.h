#pragma once
// One XCB connection served by one thread of ours. That thread sleeps in
// wait() until the display sends something or another thread calls wake()
// or stop(); it takes the events with next_event().
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/result.h"
#include "platform/x11/xcb_support.h"

namespace selvane::platform::x11 {

class XcbLoop {
 public:
  // Connects to $DISPLAY.
  static Result<std::unique_ptr<XcbLoop>> open();
  ~XcbLoop();
  XcbLoop(const XcbLoop&) = delete;
  XcbLoop& operator=(const XcbLoop&) = delete;

  xcb_connection_t* conn() const { return conn_.get(); }
  xcb_window_t root() const { return root_; }

  // Any thread.
  void wake();
  void stop();  // stopping() turns true, and the loop's thread wakes
  bool stopping() const { return stop_.load(); }

  // The loop's thread only.
  // The events handed back with keep() first, then those that have arrived;
  // nullptr when there are none. The caller frees each one.
  xcb_generic_event_t* next_event();
  // Events read ahead of their turn (while waiting for a reply, say), in
  // the order next_event() gives them back.
  std::deque<xcb_generic_event_t*>& kept() { return kept_; }
  // True once the display connection is broken; log it and end the loop.
  bool lost() const { return xcb_connection_has_error(conn_.get()) != 0; }
  // Sleeps until an event arrives, wake() is called or timeout_ms pass
  // (-1: no time limit).
  void wait(int timeout_ms);

 private:
  XcbLoop(XcbConnection conn, xcb_window_t root, int wake_fd);

  XcbConnection conn_;
  xcb_window_t root_;
  int wake_fd_;
  std::atomic<bool> stop_{false};
  std::deque<xcb_generic_event_t*> kept_;
};

// Commands that other threads hand to an XcbLoop's thread; each is answered
// through its `done` promise. Once closed, the commands still waiting and
// every later one are answered with the closing text.
template <typename Command>
class CommandQueue {
 public:
  using Answer = decltype(std::declval<Command&>().done.get_future().get());

  // Any thread but the loop's: queues the command, wakes the loop and waits
  // for the answer.
  Answer submit(std::shared_ptr<Command> command, XcbLoop& loop) {
    auto answer = command->done.get_future();
    if (auto queued = push(std::move(command), loop); !queued) return fail(queued.error());
    return answer.get();
  }

  // The same, waiting only until `deadline`: nullopt when the answer has not
  // come by then (the command may still run later).
  std::optional<Answer> submit(std::shared_ptr<Command> command, XcbLoop& loop,
                               std::chrono::steady_clock::time_point deadline) {
    auto answer = command->done.get_future();
    if (auto queued = push(std::move(command), loop); !queued) return Answer(fail(queued.error()));
    if (answer.wait_until(deadline) != std::future_status::ready) return std::nullopt;
    return answer.get();
  }

  // The loop's thread: the oldest waiting command, or nullptr.
  std::shared_ptr<Command> pop() {
    std::lock_guard lock(m_);
    if (queue_.empty()) return nullptr;
    auto command = std::move(queue_.front());
    queue_.pop_front();
    return command;
  }

  // The loop's thread, as it ends.
  void close(std::string why) {
    std::deque<std::shared_ptr<Command>> left;
    {
      std::lock_guard lock(m_);
      closed_ = true;
      why_ = std::move(why);
      left.swap(queue_);
    }
    for (auto& command : left) command->done.set_value(fail(why_));
  }

 private:
  Result<> push(std::shared_ptr<Command> command, XcbLoop& loop) {
    {
      std::lock_guard lock(m_);
      if (closed_) return fail(why_);
      queue_.push_back(std::move(command));
    }
    loop.wake();
    return {};
  }

  std::mutex m_;
  std::deque<std::shared_ptr<Command>> queue_;
  bool closed_ = false;
  std::string why_;
};

}  // namespace selvane::platform::x11
