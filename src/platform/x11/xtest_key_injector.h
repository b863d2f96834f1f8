#pragma once
// KeyInjector on X11 through the XTest extension. Each simulator opens a
// display connection of its own (Xlib is used from its creating thread
// only). It keeps the keys it is given and sends them in one go: first it
// waits, at most hands_off_wait, until the person holds no key (say the
// Ctrl or the key of the hotkey that asked for the paste), so a Ctrl+V
// never mixes with their keys. Keys still held then are let go before the
// Ctrl+V, and the modifiers among them pressed again after it; those the
// person holds on a keyboard of their own are let go again once they let go
// there (x11/pressed_for_person.h). Keys left down on the XTest device by
// nobody (a killed program's) are let go before our own.
//
// The last look at the keys held and the keys themselves go out while the
// server takes no other program's requests, and the server's report of
// every key event of every keyboard tells whether a key of the person's
// came between them all the same (x11/crossed_keys.h). Nothing inside that
// hold waits for a lock, a thread or another connection.
//
// Threads: create() from any thread except the GTK main thread; a simulator
// is used and destroyed on the thread that made it. send() blocks for the
// wait and a few round trips.
#include <chrono>
#include <functional>
#include <memory>

#include "platform/key_injector.h"

struct _XDisplay;

namespace selvane::platform {

namespace x11 {
class PressedForThePerson;
}

class XTestKeyInjector final : public KeyInjector {
 public:
  static constexpr std::chrono::milliseconds kHandsOffWait{2000};

  explicit XTestKeyInjector(std::chrono::milliseconds hands_off_wait = kHandsOffWait);
  // Lets go of every key still pressed for the person. The program never
  // runs it (it ends with _exit): each of its ways out calls let_go_of_all().
  ~XTestKeyInjector() override;
  Result<std::unique_ptr<KeyboardSimulator>> create() override;
  // Lets go now of every key pressed again for the person, whether they
  // still hold it or not, before the process ends or is replaced. Any
  // thread; a few round trips on a connection of its own.
  void let_go_of_all();

  // For tests only: `between` runs inside the server hold, between the last
  // look at the keys held and the keys, on the connection that holds the
  // server; a key sent through it there crosses the paste as a keyboard's
  // own key can.
  void between_look_and_keys(std::function<void(_XDisplay*)> between) { between_ = std::move(between); }
  // For tests only: a watcher of keys pressed for the person that ran out of
  // keys runs `hook` before it closes its display.
  void before_watcher_closes(std::function<void()> hook);

 private:
  std::chrono::milliseconds hands_off_wait_;
  std::function<void(_XDisplay*)> between_;
  std::shared_ptr<x11::PressedForThePerson> pressed_for_person_;
};

// Lets go of every key left down on the XTest device that the core keyboard
// does not hold (x11::left_over_keys): a killed program's, or one pressed for
// the person by an earlier run that ended without letting go. At start-up.
// Any thread except the GTK main thread; a few round trips and a short
// server hold on a connection of its own.
void let_go_of_left_over_keys();

}  // namespace selvane::platform
