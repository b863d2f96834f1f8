#pragma once
// KeyInjector on X11 through the XTest extension. Each simulator opens a
// display connection of its own (Xlib is used from its creating thread
// only). It keeps the keys it is given and sends them in one go: first it
// waits, at most hands_off_wait, until the person holds no key (say the
// Ctrl or the key of the hotkey that asked for the paste), so a Ctrl+V
// never mixes with their keys. Keys still held then are let go before the
// Ctrl+V, and the modifiers among them pressed again after it; those the
// person holds on a keyboard of their own are let go again once they let go
// there (x11/pressed_for_person.h).
//
// The last look at the keys held and the keys themselves go out while the
// server takes no other program's requests, and the server's report of
// every key event of every keyboard tells whether a key of the person's
// came between them all the same (x11/crossed_keys.h).
//
// Threads: create() from any thread except the GTK main thread; a simulator
// is used and destroyed on the thread that made it. send() blocks for the
// wait and a few round trips.
#include <chrono>
#include <functional>
#include <memory>

#include "platform/key_injector.h"

namespace selvane::platform {

namespace x11 {
class PressedForThePerson;
}

class XTestKeyInjector final : public KeyInjector {
 public:
  static constexpr std::chrono::milliseconds kHandsOffWait{2000};

  explicit XTestKeyInjector(std::chrono::milliseconds hands_off_wait = kHandsOffWait);
  // Lets go of every key still pressed for the person.
  ~XTestKeyInjector() override;
  Result<std::unique_ptr<KeyboardSimulator>> create() override;
  // Lets go now of the keys pressed again for a person who still holds
  // them, before the process is replaced. Any thread.
  void let_go_for_restart();

  // For tests only. The last look at the keys held and the keys themselves
  // go out while the server holds other programs' requests back. This lets
  // other programs' keys come between them, as a keyboard's own can at any
  // time, so that the report of crossed keys can be tried: `between`, if
  // given, runs between the look and the keys.
  void let_keys_cross(std::function<void()> between = {}) {
    hold_back_ = false;
    between_ = std::move(between);
  }

 private:
  std::chrono::milliseconds hands_off_wait_;
  bool hold_back_ = true;
  std::function<void()> between_;
  std::shared_ptr<x11::PressedForThePerson> pressed_for_person_;
};

}  // namespace selvane::platform
