// A process that holds one global shortcut through the facility, for tests
// that stop it (SIGSTOP) and look at what its grab does to everyone else's
// keyboard. Prints "READY" once the shortcut is registered and "PRESS" or
// "RELEASE" for each event; ends on SIGTERM.
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/accelerator.h"
#include "platform/x11/x11_global_shortcuts.h"

using namespace selvane;

namespace {
void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto shortcut = platform::parse_accelerator(argv[1]);
  if (!shortcut) return 2;
  auto facility = platform::X11GlobalShortcuts::start(
      [](const Shortcut&, platform::ShortcutEvent e) {
        say(e == platform::ShortcutEvent::Pressed ? "PRESS" : "RELEASE");
      },
      [](std::function<void()> task) { std::thread(std::move(task)).detach(); });
  if (!facility) return 1;
  if (!(*facility)->register_shortcut(*shortcut)) return 1;
  say("READY");
  for (;;) pause();
}
