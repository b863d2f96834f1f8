#pragma once
// Modifiers a paste pressed again for a person who still held them on a
// keyboard of their own when the paste had to go ahead. Our press sits on
// the XTest device, which the person's own release on their keyboard does
// not reach: left there, it would keep the modifier down on that device, so
// that our next Ctrl press is dropped as a repeat and its V goes out bare.
// Each is let go through XTest once no keyboard of the person's holds it:
// within a poll (20 ms) of their release, and at the latest before the
// next paste (Turn::settle).
//
// Threads: a paste takes a Turn, from any thread, and uses it with a
// Display of its own; while a Turn lives, the watcher thread (which polls
// while keys are held) makes no call, so a Turn may be used while its
// connection holds the server. Destroying this lets go of every key still
// held, on a connection of its own.
#include <X11/Xlib.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "platform/x11/keyboard_devices.h"

namespace selvane::platform::x11 {

class PressedForThePerson {
 public:
  static constexpr std::chrono::milliseconds kPoll{20};

  PressedForThePerson() = default;
  ~PressedForThePerson();
  PressedForThePerson(const PressedForThePerson&) = delete;
  PressedForThePerson& operator=(const PressedForThePerson&) = delete;

  // Lets go of every key held for the person now, whether they still hold
  // it or not: the process is about to be replaced, and with it the
  // watcher that would have let go later.
  void let_go_of_all();

  class Turn {
   public:
    explicit Turn(PressedForThePerson& keys) : keys_(keys), lock_(keys.m_) {}
    // Lets go, through `display`, of the keys the person no longer holds
    // on any keyboard of theirs; `held_elsewhere` is what those hold now.
    void settle(Display* display, const KeySet& held_elsewhere) { keys_.settle(display, held_elsewhere); }
    // Keys just pressed through XTest for the person, who holds them on
    // another keyboard.
    void add(const std::set<unsigned>& keys) { keys_.add(keys); }

   private:
    PressedForThePerson& keys_;
    std::lock_guard<std::mutex> lock_;
  };

 private:
  // Both with m_ held.
  void settle(Display* display, const KeySet& held_elsewhere);
  void add(const std::set<unsigned>& keys);
  void watch(std::stop_token stop);

  std::mutex m_;
  std::set<unsigned> keys_;
  bool watching_ = false;
  std::jthread watcher_;
};

}  // namespace selvane::platform::x11
