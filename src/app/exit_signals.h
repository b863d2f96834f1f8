#pragma once
// SIGTERM and SIGINT end the program the way the tray's Quit does, so the
// steps before exit (the clipboard's hand-over) still run. Once the exit is
// under way, another SIGTERM or SIGINT, of either kind, ends the process at
// once instead of waiting for those steps.
//
// Threads: the main thread, which runs GLib's default main context.
#include <functional>

namespace selvane::app {

// On the first SIGTERM or SIGINT the main loop calls `quit` (once).
void watch_exit_signals(std::function<void()> quit);

// From now on SIGTERM and SIGINT end the process at once: the exit's steps
// have begun, and the main loop no longer runs to see a signal.
void end_at_next_exit_signal();

}  // namespace selvane::app
