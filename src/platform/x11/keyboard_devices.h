#pragma once
// The keyboards behind the core keyboard, one by one. The X server merges
// every keyboard into the core one, but a key keeps its state on the device
// it came from: a key we inject through XTest is down on the XTest device,
// and the person's release of that key on a keyboard of their own does not
// let go of it there. So what the person holds, and which key events came
// from where, are asked of each device (XInput).
//
// Threads: the thread that owns the Display given to each call.
#include <X11/Xlib.h>

#include <bitset>
#include <optional>
#include <vector>

#include "platform/x11/crossed_keys.h"

namespace selvane::platform::x11 {

using KeySet = std::bitset<256>;

// The keys the core keyboard has down now.
KeySet core_keys_down(Display* display);

class KeyboardDevices {
 public:
  enum class RawKeys { Skip, Select };
  // The keyboards of the core keyboard. With RawKeys::Select, raw key
  // events are selected on the root window, so that take_raw_keys() sees
  // every key event of every device, whoever grabs the keyboard. nullopt
  // when the server lacks XInput 2.1 (the first to report raw events during
  // grabs).
  static std::optional<KeyboardDevices> open(Display* display, RawKeys raw);

  // The XTest device that our injected keys come from.
  int injected() const { return injected_; }
  // Keys down on any keyboard of the core keyboard other than an XTest
  // device, read now. A device that vanished counts as holding nothing.
  KeySet held_elsewhere(Display* display) const;
  // Keys down on the XTest device of injected(), read now.
  KeySet held_injected(Display* display) const;
  // The key events reported since the last call, by device (the core
  // keyboard's merged copies left out), in the order the server made them.
  // Reads whatever the connection has received; call after XSync.
  std::vector<RawKeyEvent> take_raw_keys(Display* display) const;

 private:
  KeyboardDevices(int xi_opcode, int injected, std::vector<int> others)
      : xi_opcode_(xi_opcode), injected_(injected), others_(std::move(others)) {}

  int xi_opcode_;
  int injected_;
  std::vector<int> others_;
};

}  // namespace selvane::platform::x11
