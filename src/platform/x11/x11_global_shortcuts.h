#pragma once
// GlobalShortcuts on X11: passive key grabs (XGrabKey) on the root window,
// one for every Caps Lock / Num Lock variant of a combination, held by a
// thread of its own with its own display connection. A grab the server
// refuses (another client holds the combination) is reported at once with
// the server's error text. Auto-repeat is suppressed: a repeat's release and
// press carry the same server time and are dropped in pairs. A key named by
// its place is grabbed at that place under every layout; a key named by a
// character is grabbed where the active layout puts it (where that layout
// lacks the character, the first layout that has it), again after each new
// keymap and each switch of the active layout (XKB group).
//
// A press of ours makes the server give us the whole keyboard until the key
// is up (an X passive grab): its auto-repeats and whatever else is typed
// meanwhile come to us, whichever modifiers are still down and whatever
// other programs grab. The grabs never freeze the keyboard, so a stopped or
// stalled program costs the person at most the keys typed while our key is
// down. A paste waits for the key to be let go (xtest_key_injector.h).
//
// Threads: see global_shortcuts.h. The facility's thread reads key events
// and does the grabs; presses go to `post`; releases come from a short-lived
// thread per press. Destroying the facility ungrabs everything; a handler call
// in progress finishes first, and no handler runs afterwards. Call the
// destructor from outside the handler.
#include <memory>

#include "platform/global_shortcuts.h"

namespace selvane::platform {

class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  // Connects to $DISPLAY and starts the facility's thread.
  static Result<std::unique_ptr<X11GlobalShortcuts>> start(ShortcutHandler handler, PostToMain post);
  ~X11GlobalShortcuts() override;

  Result<> register_shortcut(const Shortcut& shortcut) override;
  Result<> unregister_shortcut(const Shortcut& shortcut) override;
  bool is_registered(const Shortcut& shortcut) override;
  // Compares the keycodes and X modifiers the two land on under the current
  // keymap and active layout.
  bool same_key(const Shortcut& a, const Shortcut& b) override;

 private:
  struct Core;
  class Grabber;
  X11GlobalShortcuts(std::shared_ptr<Core> core, std::unique_ptr<Grabber> grabber);
  std::shared_ptr<Core> core_;
  std::unique_ptr<Grabber> grabber_;
};

}  // namespace selvane::platform
