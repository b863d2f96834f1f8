/*
 * Saves positions one at a time on a detached thread, merging those that arrive meanwhile. request
 * replaces the pending position, adds its responder to the waiting list and starts a thread if
 * none is running. The thread takes both together, saves without the lock, answers, and ends when
 * nothing is pending.
 */
#include "commands/bar_position_saves.h"

#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "commands/off_thread.h"
#include "commands/replies.h"

namespace selvane::commands {

struct BarPositionSaves::Shared {
  struct Position {
    std::int32_t x, y;
    Save save;
  };
  std::mutex mutex;
  std::optional<Position> next;   // the newest position not yet being saved
  std::vector<Responder> waiting;  // the calls it answers
  bool running = false;            // a saving thread exists
};

namespace {

// Catches whatever save throws, since an exception leaving the noexcept thread function would end
// the program.
Reply saved(const BarPositionSaves::Save& save, std::int32_t x, std::int32_t y) {
  try {
    auto r = save(x, y);
    if (!r) return fail(r.error());
    return std::string(kNullReply);
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("save_bar_pos failed");
  }
}

}  // namespace

BarPositionSaves::BarPositionSaves() : shared_(std::make_shared<Shared>()) {}

void BarPositionSaves::request(std::int32_t x, std::int32_t y, Responder responder, Save save) {
  std::lock_guard lock(shared_->mutex);
  shared_->next = Shared::Position{x, y, std::move(save)};
  shared_->waiting.push_back(std::move(responder));
  if (shared_->running) return;
  try {
    // The thread owns a share of the state, so it may outlive this object.
    std::thread([shared = shared_]() noexcept {
      while (true) {
        Shared::Position position;
        std::vector<Responder> answered;
        {
          std::lock_guard guard(shared->mutex);
          if (!shared->next) {
            // Cleared under the same lock as the check, so a request either is seen here or starts
            // a new thread.
            shared->running = false;
            return;
          }
          position = std::move(*shared->next);
          shared->next.reset();
          answered.swap(shared->waiting);
        }
        const Reply reply = saved(position.save, position.x, position.y);
        for (const auto& responder : answered) answer(responder, reply);
      }
    }).detach();
    // Still under the lock, so the new thread cannot clear the flag before it is set.
    shared_->running = true;
  } catch (const std::exception& e) {
    for (const auto& waiting : shared_->waiting) answer(waiting, fail(std::string("save_bar_pos could not start: ") + e.what()));
    shared_->waiting.clear();
    shared_->next.reset();
  }
}

}  // namespace selvane::commands
