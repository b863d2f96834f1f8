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

void answer(const Responder& responder, const Reply& reply) {
  try {
    if (reply) {
      responder.resolve(*reply);
    } else {
      responder.reject(reply.error());
    }
  } catch (const std::exception& e) {
    reject_quietly(responder, e.what());
  } catch (...) {
    reject_quietly(responder, "the answer could not be sent");
  }
}

void answer_from_thread(std::string_view command, Responder responder, std::function<Reply()> task) {
  try {
    std::thread([responder, task = std::move(task), name = std::string(command)]() noexcept {
      try {
        answer(responder, task());
      } catch (const std::exception& e) {
        reject_quietly(responder, e.what());
      } catch (...) {
        reject_quietly(responder, fmt::format("command {} failed", name));
      }
    }).detach();
  } catch (const std::exception& e) {
    reject_quietly(responder, fmt::format("command {} could not start: {}", command, e.what()));
  }
}

}  // namespace selvane::commands
