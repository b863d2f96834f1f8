/*
 * Remembers keys pressed through XTest and releases each one once no other keyboard holds it.
 * after_send() adds keys and starts a watcher thread, which polls the devices and ends when no
 * keys are left. keys_ and watching_ are shared with that thread and guarded by m_.
 */
#include "platform/x11/pressed_for_person.h"

#include <X11/extensions/XTest.h>

#include <optional>

namespace selvane::platform::x11 {
namespace {

void let_go(Display* display, const std::set<unsigned>& keys) {
  for (unsigned code : keys) XTestFakeKeyEvent(display, code, False, CurrentTime);
  XSync(display, False);
}

}  // namespace

KeySet left_over_keys(const KeySet& core, const KeySet& injected) { return injected & ~core; }

// The join comes before let_go_of_all() and without the lock, which the watcher may need to finish
// its round.
PressedForThePerson::~PressedForThePerson() {
  if (watcher_.joinable()) {
    watcher_.request_stop();
    watcher_.join();
  }
  let_go_of_all();
}

void PressedForThePerson::let_go_of_all() {
  std::lock_guard lock(m_);
  if (keys_.empty()) return;
  if (Display* display = XOpenDisplay(nullptr)) {
    let_go(display, keys_);
    XCloseDisplay(display);
  }
  keys_.clear();
}

void PressedForThePerson::after_send(const KeySet& let_go, const std::set<unsigned>& pressed) {
  std::lock_guard lock(m_);
  // Erasing comes before inserting, so a key both let go and pressed again in one paste stays
  // tracked.
  std::erase_if(keys_, [&](unsigned code) { return code < let_go.size() && let_go.test(code); });
  if (pressed.empty()) return;
  keys_.insert(pressed.begin(), pressed.end());
  if (watching_) return;
  // A watcher that ran dry has ended, or is about to, without the lock; the
  // server is not held now, so its last round trip is answered.
  if (watcher_.joinable()) watcher_.join();
  watching_ = true;
  watcher_ = std::jthread([this](std::stop_token stop) { watch(stop); });
}

void PressedForThePerson::watch(std::stop_token stop) {
  Display* display = XOpenDisplay(nullptr);
  std::optional<KeyboardDevices> devices;
  if (display) devices = KeyboardDevices::open(display, KeyboardDevices::RawKeys::Skip);
  bool ran_dry = false;
  while (!stop.stop_requested()) {
    {
      std::lock_guard lock(m_);
      if (keys_.empty() || !devices) {
        // Cleared under the same lock that found the set empty, so a key added by after_send() is
        // either seen by this watcher or starts a new one.
        watching_ = false;
        ran_dry = true;
        break;
      }
      const KeySet held_elsewhere = devices->held_elsewhere(display);
      std::set<unsigned> released;
      for (unsigned code : keys_)
        if (!held_elsewhere.test(code)) released.insert(code);
      if (!released.empty()) {
        let_go(display, released);
        for (unsigned code : released) keys_.erase(code);
      }
    }
    std::this_thread::sleep_for(kPoll);
  }
  if (ran_dry && before_close_) before_close_();
  if (display) XCloseDisplay(display);
}

}  // namespace selvane::platform::x11
