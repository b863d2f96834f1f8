#pragma once
// Keyboard input simulation: key events injected into the system's input
// stream, as if typed. On X11 through XTest (x11/xtest_key_injector.h); in
// tests FakeKeyInjector.
//
// Threads: any thread except the GTK main thread. A KeyboardSimulator
// belongs to the thread that created it.
#include <atomic>
#include <memory>

#include "core/result.h"

namespace selvane::platform {

enum class InjectedKey { Control, V };
enum class KeyDirection { Press, Release, Click };

// What the focused window got of the keys a send() sent.
enum class Delivery {
  Whole,    // the keys in a row, nothing between them
  Crossed,  // another key event came between them: the window may have got
            // a bare V, or the V went to a key grab and nothing was typed
};

class KeyboardSimulator {
 public:
  // Releases every key this simulator pressed and did not release.
  virtual ~KeyboardSimulator() = default;
  // Adds the event to the ones to send, or fails with a readable
  // description. A simulator may inject it at once or keep it for send().
  virtual Result<> key(InjectedKey key, KeyDirection direction) = 0;
  // Injects the events given since the last send, all together, so the
  // person's own key presses never land between them, and tells whether
  // something came between them after all. May first wait a bounded time
  // for the person to let go of the keys they hold; that wait ends at once
  // when `cut_wait` is set (the program is ending). Returns once the events
  // are in the system's input stream.
  virtual Result<Delivery> send(const std::atomic<bool>& cut_wait) = 0;
};

class KeyInjector {
 public:
  virtual ~KeyInjector() = default;
  // A simulator with default settings, or a readable description of why
  // none can be made.
  virtual Result<std::unique_ptr<KeyboardSimulator>> create() = 0;
};

}  // namespace selvane::platform
