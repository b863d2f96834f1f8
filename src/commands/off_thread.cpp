/*
 * Runs command bodies away from the calling thread and turns each outcome into a resolve or a
 * reject. Both ways in, the queue and the single thread, end in run_one, which calls the task and
 * passes its reply to answer; exceptions become rejection texts on the way. The queue's state is
 * co-owned by its draining thread, so that thread can outlive the CallQueue object.
 */
#include "commands/off_thread.h"

#include <exception>
#include <thread>

#include <fmt/format.h>

namespace selvane::commands {
namespace {

void reject_quietly(const Responder& responder, const std::string& text) noexcept {
  try {
    responder.reject(text);
  } catch (...) {
    // The shell's answer callback failed; there is nobody left to tell.
  }
}

}  // namespace

void answer(const Responder& responder, Reply reply) {
  try {
    if (reply) {
      responder.resolve(std::move(*reply));
    } else {
      responder.reject(reply.error());
    }
  } catch (const std::exception& e) {
    reject_quietly(responder, e.what());
  } catch (...) {
    reject_quietly(responder, "the answer could not be sent");
  }
}

struct CallQueue::Shared {
  struct Call {
    std::string name;
    Responder responder;
    std::function<Reply()> task;
  };
  std::mutex mutex;
  std::deque<Call> calls;
  bool running = false;  // a thread drains `calls`
};

namespace {

void run_one(const Responder& responder, const std::function<Reply()>& task, const std::string& name) noexcept {
  try {
    answer(responder, task());
  } catch (const std::exception& e) {
    reject_quietly(responder, e.what());
  } catch (...) {
    reject_quietly(responder, fmt::format("command {} failed", name));
  }
}

}  // namespace

CallQueue::CallQueue() : shared_(std::make_shared<Shared>()) {}

void CallQueue::answer_in_order(std::string_view command, Responder responder, std::function<Reply()> task) {
  std::lock_guard lock(shared_->mutex);
  shared_->calls.push_back({std::string(command), std::move(responder), std::move(task)});
  // The draining thread looks at the queue once more under this lock before it ends, so it will
  // find this call.
  if (shared_->running) return;
  try {
    // The new thread blocks on the mutex until this function returns, so running is already true
    // when it first looks at the queue.
    std::thread([shared = shared_]() noexcept {
      while (true) {
        Shared::Call call;
        {
          std::lock_guard guard(shared->mutex);
          if (shared->calls.empty()) {
            // Cleared under the same lock as the empty check: a call queued between the two would
            // see running as true and be left waiting.
            shared->running = false;
            return;
          }
          call = std::move(shared->calls.front());
          shared->calls.pop_front();
        }
        run_one(call.responder, call.task, call.name);
      }
    }).detach();
    shared_->running = true;
  } catch (const std::exception& e) {
    for (auto& call : shared_->calls)
      reject_quietly(call.responder, fmt::format("command {} could not start: {}", call.name, e.what()));
    shared_->calls.clear();
  }
}

void answer_from_thread(std::string_view command, Responder responder, std::function<Reply()> task) {
  try {
    // The responder is copied, not moved, so the catch below can still reject with it when no
    // thread starts.
    std::thread([responder, task = std::move(task), name = std::string(command)]() noexcept {
      run_one(responder, task, name);
    }).detach();
  } catch (const std::exception& e) {
    reject_quietly(responder, fmt::format("command {} could not start: {}", command, e.what()));
  }
}

}  // namespace selvane::commands
