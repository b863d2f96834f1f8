#include "platform/x11/xtest_key_injector.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace selvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct KeyState {
  char bits[32] = {};
  bool down(int code) const { return bits[code / 8] & (1 << (code % 8)); }
  bool any() const {
    for (char b : bits)
      if (b) return true;
    return false;
  }
};

class XTestSimulator final : public KeyboardSimulator {
 public:
  XTestSimulator(Display* display, KeyCode control, KeyCode v, std::chrono::milliseconds hands_off_wait)
      : display_(display), control_(control), v_(v), hands_off_wait_(hands_off_wait) {}

  ~XTestSimulator() override {
    for (KeyCode code : held_) XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
    XCloseDisplay(display_);
  }

  Result<> key(InjectedKey key, KeyDirection direction) override {
    KeyCode code = key == InjectedKey::Control ? control_ : v_;
    if (direction != KeyDirection::Release) pending_.emplace_back(code, true);
    if (direction != KeyDirection::Press) pending_.emplace_back(code, false);
    return {};
  }

  Result<> send() override {
    if (pending_.empty()) return {};
    KeyState keys = wait_for_hands_off();
    // Still held after the wait: the paste goes ahead. What the person
    // holds is let go first, so the window sees a bare Ctrl+V and our grab
    // of a still-held hotkey ends; their modifiers are pressed again right
    // after, so their next key still comes with them. Other keys are not
    // pressed again: a second press of the hotkey would be a new press.
    std::vector<KeyCode> modifiers_let_go;
    if (keys.any()) {
      std::set<KeyCode> modifiers = modifier_keys();
      for (int code = 8; code < 256; ++code) {
        if (!keys.down(code) || ignored_.contains(static_cast<KeyCode>(code))) continue;
        XTestFakeKeyEvent(display_, static_cast<unsigned>(code), False, CurrentTime);
        if (modifiers.contains(static_cast<KeyCode>(code))) modifiers_let_go.push_back(static_cast<KeyCode>(code));
      }
    }
    // One buffer, one write: nothing of the person's can come in between.
    for (auto [code, press] : pending_) {
      if (!XTestFakeKeyEvent(display_, code, press ? True : False, CurrentTime)) {
        pending_.clear();
        return fail(press ? "the key press was not sent" : "the key release was not sent");
      }
      if (press)
        held_.insert(code);
      else
        held_.erase(code);
    }
    pending_.clear();
    for (KeyCode code : modifiers_let_go) XTestFakeKeyEvent(display_, code, True, CurrentTime);
    // Returns once the server has taken the events, so the order with the
    // caller's later steps (the clipboard restore) holds.
    XSync(display_, False);
    return {};
  }

 private:
  // Waits until the person holds no key (lock keys' lights do not count:
  // only keys that are down), at most hands_off_wait_; returns what is down
  // then.
  KeyState wait_for_hands_off() {
    ignored_ = {static_cast<KeyCode>(XKeysymToKeycode(display_, XK_Caps_Lock)),
                static_cast<KeyCode>(XKeysymToKeycode(display_, XK_Num_Lock))};
    auto deadline = Clock::now() + hands_off_wait_;
    for (;;) {
      KeyState keys;
      XQueryKeymap(display_, keys.bits);
      for (KeyCode code : ignored_)
        if (code) keys.bits[code / 8] &= static_cast<char>(~(1 << (code % 8)));
      if (!keys.any() || Clock::now() >= deadline) return keys;
      std::this_thread::sleep_for(kHandsOffPoll);
    }
  }

  // The keys of the modifier map, less Caps Lock and Num Lock, whose state
  // is a lock and not a key held.
  std::set<KeyCode> modifier_keys() {
    std::set<KeyCode> keys;
    XModifierKeymap* map = XGetModifierMapping(display_);
    if (!map) return keys;
    for (int mod = 0; mod < 8; ++mod) {
      if (mod == LockMapIndex) continue;
      for (int i = 0; i < map->max_keypermod; ++i) {
        KeyCode code = map->modifiermap[mod * map->max_keypermod + i];
        if (code != 0 && !ignored_.contains(code)) keys.insert(code);
      }
    }
    XFreeModifiermap(map);
    return keys;
  }

  static constexpr std::chrono::milliseconds kHandsOffPoll{10};

  Display* display_;
  KeyCode control_, v_;
  std::chrono::milliseconds hands_off_wait_;
  std::vector<std::pair<KeyCode, bool>> pending_;  // key, pressed
  std::set<KeyCode> held_;
  std::set<KeyCode> ignored_;
};

}  // namespace

Result<std::unique_ptr<KeyboardSimulator>> XTestKeyInjector::create() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return fail("cannot open the X display");
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    return fail("the X display has no XTEST extension");
  }
  KeyCode control = XKeysymToKeycode(display, XK_Control_L);
  KeyCode v = XKeysymToKeycode(display, XK_v);
  if (control == 0 || v == 0) {
    XCloseDisplay(display);
    return fail("the keyboard has no Control or V key");
  }
  return std::unique_ptr<KeyboardSimulator>(new XTestSimulator(display, control, v, hands_off_wait_));
}

}  // namespace selvane::platform
