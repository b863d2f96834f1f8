#pragma once
// The desktop's global shortcuts: key combinations that reach the program
// whichever application has the focus, reported as one press and one release
// per hold (auto-repeat suppressed). On X11 the facility of
// x11/x11_global_shortcuts.h; in tests FakeGlobalShortcuts.
//
// The handler is given when the facility is made. The facility runs it while
// it holds its own table lock, and register_shortcut / unregister_shortcut /
// is_registered take that lock too. So: never call the facility from inside
// the handler, and never call it while holding a lock the handler takes (the
// table lock may be followed by another lock, never the reverse).
//
// Presses are handed to the PostToMain function (the program posts them to the
// GTK main thread) and handled there. Each release is reported from a
// short-lived thread that the facility starts for that press after the press
// was handled, so a press is always handled before its own release, but a
// release may run at the same time as main-thread work. A press that was
// reported always gets its release, even when the shortcut is unregistered
// in between. A release is matched by the key alone: letting go of a
// modifier first still ends the hold.
#include <functional>

#include "core/result.h"
#include "core/shortcut.h"

namespace selvane::platform {

enum class ShortcutEvent { Pressed, Released };

using ShortcutHandler = std::function<void(const Shortcut&, ShortcutEvent)>;

// Runs a task later on the main thread; never blocks, never runs it inline
// on the calling thread's stack while the caller waits for it.
using PostToMain = std::function<void(std::function<void()>)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;

  // Any thread (not the handler). Blocks until the system answered (one
  // round trip to the display server); never waits for the main thread.
  // The error is the facility's description, e.g. the display server's
  // refusal when another program holds the combination.
  virtual Result<> register_shortcut(const Shortcut& shortcut) = 0;
  virtual Result<> unregister_shortcut(const Shortcut& shortcut) = 0;
  virtual bool is_registered(const Shortcut& shortcut) = 0;
  // Whether the two combinations land on one key now, under the keyboard
  // layout in use: then only one of them can be registered. Names do not
  // decide: "Ctrl+Semicolon" is on the key of "Ctrl+M" under AZERTY, and
  // "Ctrl+KeyM" is not. Any thread (not the handler); waits for the
  // facility's own thread, never for the main thread.
  virtual bool same_key(const Shortcut& a, const Shortcut& b) = 0;
};

}  // namespace selvane::platform

namespace selvane {
using platform::GlobalShortcuts;
}
