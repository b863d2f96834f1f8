#pragma once
// The page-command request as the commands area names it: the shell makes
// requests and their responders, the dispatcher and the bodies take them.
#include "shell/invoke_request.h"

namespace selvane::commands {
using shell::InvokeRequest;
using shell::RawBytes;
using shell::ReplyText;
using shell::Responder;
}  // namespace selvane::commands
