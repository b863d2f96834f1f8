#pragma once
// Modifiers a paste pressed again for a person who still held them on a
// keyboard of their own when the paste had to go ahead. Our press sits on
// the XTest device, which the person's own release on their keyboard does
// not reach: left there, it would keep the modifier down on that device, so
// that our next Ctrl press is dropped as a repeat and its V goes out bare.
// Each is let go through XTest once no keyboard of the person's holds it:
// within a poll (20 ms) of their release by a watcher thread, and at the
// latest by the next paste, which lets go of every key the XTest device
// holds and the core keyboard does not (left_over_keys).
//
// Threads: any thread. A paste reports its keys with after_send() once its
// server hold has ended; nothing here is called during a hold, so a hold
// never waits for the lock, the watcher or the watcher's connection. The
// watcher's own requests may reach the server while a paste holds it: they
// wait for the hold, and the hold never waits for them. One race is left:
// should the person let go of a key and press it again within a poll, just
// as a paste at its bound presses it again for them, the watcher's release
// can land after that press and let go of the key they hold; no key stays
// down. let_go_of_all() and the destructor make a few round trips on a
// connection of their own; after_send() may join a watcher that has just
// ended, which waits for that watcher's last round trip.
#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "platform/x11/keyboard_devices.h"

namespace selvane::platform::x11 {

// The keys the XTest device holds while the core keyboard does not. Each was
// pressed through XTest and its release never came: the person let go of the
// same key on their own keyboard after a press made for them, or the program
// that pressed it was killed. A key the core keyboard also holds (a remote
// desktop's, through XTest) is still someone's.
KeySet left_over_keys(const KeySet& core, const KeySet& injected);

class PressedForThePerson {
 public:
  static constexpr std::chrono::milliseconds kPoll{20};

  PressedForThePerson() = default;
  // Stops the watcher and lets go of every key still held.
  ~PressedForThePerson();
  PressedForThePerson(const PressedForThePerson&) = delete;
  PressedForThePerson& operator=(const PressedForThePerson&) = delete;

  // After a paste's hold: `let_go` are the keys it let go of as left over
  // (none of them is held for the person any more), `pressed` the keys it
  // pressed through XTest for the person, who holds them on another
  // keyboard. Starts the watcher when it has keys to watch.
  void after_send(const KeySet& let_go, const std::set<unsigned>& pressed);

  // Lets go of every key held for the person now, whether they still hold
  // it or not: the process is about to end or be replaced, and with it the
  // watcher that would have let go later.
  void let_go_of_all();

  // For tests only: a watcher that ran out of keys runs `hook` before it
  // closes its display, so a test can hold it there.
  void before_watcher_closes(std::function<void()> hook) { before_close_ = std::move(hook); }

 private:
  void watch(std::stop_token stop);

  std::mutex m_;
  std::set<unsigned> keys_;
  bool watching_ = false;
  std::function<void()> before_close_;
  std::jthread watcher_;
};

}  // namespace selvane::platform::x11
