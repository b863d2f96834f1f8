#include "app/exit_signals.h"

#include <glib-unix.h>
#include <signal.h>

#include <utility>

namespace selvane::app {
namespace {

std::function<void()>& on_quit() {
  static std::function<void()> quit;
  return quit;
}

}  // namespace

void watch_exit_signals(std::function<void()> quit) {
  on_quit() = std::move(quit);
  for (int signal_number : {SIGTERM, SIGINT}) {
    g_unix_signal_add(
        signal_number,
        [](gpointer) -> gboolean {
          // GLib keeps catching the other signal while its watch exists,
          // and nothing would see it once the loop has stopped.
          end_at_next_exit_signal();
          if (auto quit = std::exchange(on_quit(), nullptr)) quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
}

void end_at_next_exit_signal() {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int signal_number : {SIGTERM, SIGINT}) sigaction(signal_number, &default_action, nullptr);
}

}  // namespace selvane::app
