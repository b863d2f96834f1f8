#pragma once
// Whether anything came between the keys of one paste. The X server may
// take other key events (a keyboard of the person's, another program's
// injected keys) between two of our requests however quickly they are
// sent, and such an event can turn our Ctrl+V into a bare V, or send the V
// to a key grab instead of the window. The server reports every key event
// of every device as a raw event stamped with the last of our requests it
// had taken; so the events stamped from our last look at the keys held up
// to our last key must be our own keys and nothing else.
//
// Pure logic: no display.
#include <cstdint>
#include <span>

namespace selvane::platform::x11 {

// One key event as the server reported it: the device it came from (a
// keyboard, not the core device that merges them), and the request number
// it was stamped with.
struct RawKeyEvent {
  int device = 0;
  unsigned keycode = 0;
  bool press = false;
  std::uint64_t serial = 0;
};

// One key event we asked for, with the number of the request that asked.
struct SentKey {
  std::uint64_t serial = 0;
  unsigned keycode = 0;
  bool press = false;
};

// True when an event other than ours was taken after the request
// `last_look` (our last look at the keys held) and before our last key,
// `sent.back()`. Our own keys come from `own_device`; the server may drop
// one of them (a press of a modifier already down) without a report, but
// never reports one twice. Events stamped with the last key's request came
// after it. `sent` is in request order and not empty.
bool keys_were_crossed(std::span<const RawKeyEvent> seen, std::span<const SentKey> sent, std::uint64_t last_look,
                       int own_device);

}  // namespace selvane::platform::x11
