#include "platform/x11/xtest_key_injector.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <set>

namespace selvane::platform {
namespace {

class XTestSimulator final : public KeyboardSimulator {
 public:
  XTestSimulator(Display* display, KeyCode control, KeyCode v)
      : display_(display), control_(control), v_(v) {}

  ~XTestSimulator() override {
    for (KeyCode code : held_) XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
    XCloseDisplay(display_);
  }

  Result<> key(InjectedKey key, KeyDirection direction) override {
    if (!modifiers_cleared_) {
      release_held_modifiers();
      modifiers_cleared_ = true;
    }
    KeyCode code = key == InjectedKey::Control ? control_ : v_;
    if (direction != KeyDirection::Release) {
      if (!XTestFakeKeyEvent(display_, code, True, CurrentTime)) return fail("the key press was not sent");
      held_.insert(code);
    }
    if (direction != KeyDirection::Press) {
      if (!XTestFakeKeyEvent(display_, code, False, CurrentTime)) return fail("the key release was not sent");
      held_.erase(code);
    }
    // Wait until the server has taken the event, so the order with the
    // caller's later steps (the clipboard restore) holds.
    XSync(display_, False);
    return {};
  }

 private:
  void release_held_modifiers() {
    char keys[32];
    XQueryKeymap(display_, keys);
    XModifierKeymap* map = XGetModifierMapping(display_);
    if (!map) return;
    KeyCode num_lock = XKeysymToKeycode(display_, XK_Num_Lock);
    for (int mod = 0; mod < 8; ++mod) {
      if (mod == LockMapIndex) continue;
      for (int i = 0; i < map->max_keypermod; ++i) {
        KeyCode code = map->modifiermap[mod * map->max_keypermod + i];
        if (code == 0 || code == num_lock) continue;
        if (keys[code / 8] & (1 << (code % 8))) XTestFakeKeyEvent(display_, code, False, CurrentTime);
      }
    }
    XFreeModifiermap(map);
    XSync(display_, False);
  }

  Display* display_;
  KeyCode control_, v_;
  std::set<KeyCode> held_;
  bool modifiers_cleared_ = false;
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
  return std::unique_ptr<KeyboardSimulator>(new XTestSimulator(display, control, v));
}

}  // namespace selvane::platform
