#pragma once
// The program: builds the shell, runs setup and the event loop, and ends the
// process with the loop's exit code. Main thread; returns only after a
// fatal error has been logged (then with the failure status to exit with).
namespace selvane::app {

int run();

}  // namespace selvane::app
