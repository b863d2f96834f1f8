#pragma once
// KeyInjector on X11 through the XTest extension. Each simulator opens a
// display connection of its own (Xlib is used from its creating thread
// only). It keeps the keys it is given and sends them in one go: first it
// waits, at most hands_off_wait, until the person holds no key (say the
// Ctrl or the key of the hotkey that asked for the paste), so a Ctrl+V
// never mixes with their keys. Keys still held then are let go before the
// Ctrl+V, and the modifiers among them pressed again after it.
//
// Threads: create() from any thread except the GTK main thread; a simulator
// is used and destroyed on the thread that made it. send() blocks for the
// wait and one round trip.
#include <chrono>

#include "platform/key_injector.h"

namespace selvane::platform {

class XTestKeyInjector final : public KeyInjector {
 public:
  static constexpr std::chrono::milliseconds kHandsOffWait{2000};

  explicit XTestKeyInjector(std::chrono::milliseconds hands_off_wait = kHandsOffWait)
      : hands_off_wait_(hands_off_wait) {}
  Result<std::unique_ptr<KeyboardSimulator>> create() override;

 private:
  std::chrono::milliseconds hands_off_wait_;
};

}  // namespace selvane::platform
