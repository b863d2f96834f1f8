#pragma once
// Runs a slow command body on a thread of its own, so the shell's main
// thread never waits for it, and answers the page from there.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "commands/request.h"
#include "core/result.h"

namespace selvane::commands {

// The reply as JSON text, or the rejection text.
using Reply = Result<ReplyText>;

// Starts `task` on a detached thread; its reply resolves or rejects the call.
// An exception from the task is a rejection with its text. When no thread
// can be started the call is rejected at once. Returns without waiting.
// The task must own (copy) everything it uses that the caller may drop.
void answer_from_thread(std::string_view command, Responder responder, std::function<Reply()> task);

// Runs command bodies one at a time, in the order they were queued, on a
// thread of its own, and answers each call from there. The thread starts
// with the first queued call and ends when the queue is empty. Queueing
// never waits for a running body. An exception from a body is a rejection
// with its text; when no thread can be started the queued calls are
// rejected at once.
class CallQueue {
 public:
  CallQueue();
  void answer_in_order(std::string_view command, Responder responder, std::function<Reply()> task);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Resolves or rejects the call with a reply, handed on without a copy (a
// settings reply can be megabytes). Never throws.
void answer(const Responder& responder, Reply reply);

}  // namespace selvane::commands
