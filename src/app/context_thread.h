#pragma once
// Builds the application context on a thread of its own with an 8 MiB
// stack and waits for it. Called once by run, before the shell exists.
#include "core/result.h"
#include "shell/app_context.h"

namespace selvane::app {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Errors: "unable to create thread with 8MiB stack", or the context
// build's own error.
Result<shell::AppContext> build_context_on_big_stack(const shell::EmbeddedAssets& assets,
                                                     const shell::IconRgba& icon);

}  // namespace selvane::app
