// Stands in for the program as it ends, for exit_signals_test: runs the main
// loop until the first exit signal, then waits as the exit's hand-over does
// and exits 0. Prints "watching" once the signals are watched and "exiting"
// as the wait begins.
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/exit_signals.h"

int main() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  selvane::app::watch_exit_signals([loop] { g_main_loop_quit(loop); });
  std::printf("watching\n");
  std::fflush(stdout);
  g_main_loop_run(loop);
  selvane::app::end_at_next_exit_signal();
  std::printf("exiting\n");
  std::fflush(stdout);
  // Far longer than any exit waits: a second signal surely comes within it.
  std::this_thread::sleep_for(std::chrono::seconds(20));
  return 0;
}
