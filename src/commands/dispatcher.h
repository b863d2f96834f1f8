#pragma once
// The one door from the pages to the core: finds a page command by name,
// binds its named arguments, runs its body and answers the call.
#include <span>
#include <string_view>

#include "commands/request.h"
#include "core/app.h"

namespace selvane::commands {

// Answers every call exactly once through request.responder, whatever
// happens: the body's reply as compact JSON text, or a rejection (an unknown
// name, an argument that cannot be bound, a body's error text, or the text of
// an exception that escaped the body). Never throws.
//
// Threads: the shell calls it on its main thread; tests call it from any
// thread. It takes no lock itself (the bodies take theirs). Every body has
// answered before it returns, except download_model and ai_status, which
// run on a thread of their own and answer from there (the responder posts the
// answer back). Bodies may block it: engine reloads take seconds.
void handle_invoke(App app, InvokeRequest request);

// The 31 command names, in no particular order.
std::span<const std::string_view> command_names();

}  // namespace selvane::commands
