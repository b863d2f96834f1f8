#include "platform/x11/xtest_key_injector.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/x11/crossed_keys.h"
#include "platform/x11/keyboard_devices.h"
#include "platform/x11/pressed_for_person.h"

namespace selvane::platform {
namespace {

using Clock = std::chrono::steady_clock;
using x11::KeySet;

class XTestSimulator final : public KeyboardSimulator {
 public:
  XTestSimulator(Display* display, KeyCode control, KeyCode v, std::chrono::milliseconds hands_off_wait,
                 std::function<void(Display*)> between,
                 std::shared_ptr<x11::PressedForThePerson> pressed_for_person)
      : display_(display),
        control_(control),
        v_(v),
        hands_off_wait_(hands_off_wait),
        between_(std::move(between)),
        pressed_for_person_(std::move(pressed_for_person)),
        devices_(x11::KeyboardDevices::open(display, x11::KeyboardDevices::RawKeys::Select)) {
    ignored_ = {XKeysymToKeycode(display_, XK_Caps_Lock), XKeysymToKeycode(display_, XK_Num_Lock)};
    XSync(display_, False);
  }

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

  Result<Delivery> send(const std::atomic<bool>& cut_wait) override {
    if (pending_.empty()) return Delivery::Whole;
    const auto deadline = Clock::now() + hands_off_wait_;
    for (;;) {
      const bool go_ahead = cut_wait || Clock::now() >= deadline;
      if (!go_ahead && held_by_person(x11::core_keys_down(display_)).any()) {
        std::this_thread::sleep_for(kHandsOffPoll);
        continue;
      }
      // The last look and the keys with no other program's request between
      // them; only a keyboard's own events can still come in, and those are
      // reported. The hold lasts a few round trips on this connection and
      // the keys' writing: every other program waits for it, so nothing
      // inside waits for anything else (a lock, a thread, another
      // connection). The keys pressed for the person are handed over after.
      XGrabServer(display_);
      const std::uint64_t last_look = NextRequest(display_);
      const KeySet core = x11::core_keys_down(display_);
      const KeySet held = held_by_person(core);
      if (held.any() && !go_ahead) {
        // Pressed after the look before: wait for them again.
        XUngrabServer(display_);
        XFlush(display_);
        continue;
      }
      // What the XTest device holds: a key held through XTest itself (a
      // remote desktop's) is let go by its own release there, and one left
      // over would swallow our own press of it.
      const std::optional<KeySet> injected =
          devices_ ? std::optional(devices_->held_injected(display_)) : std::nullopt;
      if (between_) between_(display_);
      const KeySet left_over = injected ? x11::left_over_keys(core, *injected) : KeySet{};
      std::set<unsigned> for_person;
      Result<> sent = send_now(left_over, held, injected, for_person);
      XUngrabServer(display_);
      XSync(display_, False);
      pressed_for_person_->after_send(left_over, for_person);
      if (!sent) return fail(sent.error());
      if (!devices_) return Delivery::Whole;
      return x11::keys_were_crossed(devices_->take_raw_keys(display_), sent_, last_look, devices_->injected())
                 ? Delivery::Crossed
                 : Delivery::Whole;
    }
  }

 private:
  // The keys down on the core keyboard, lock keys left out (their lights
  // are not keys held).
  KeySet held_by_person(KeySet keys) const {
    for (KeyCode code : ignored_)
      if (code) keys.reset(code);
    return keys;
  }

  bool fake(KeyCode code, bool press) {
    sent_.push_back({NextRequest(display_), code, press});
    return XTestFakeKeyEvent(display_, code, press ? True : False, CurrentTime) != 0;
  }

  // Sends the keys given, and returns once they are written. `left_over`
  // (keys the XTest device holds and nobody else) is let go first, so that
  // our own press of such a key counts. `held` is what the person still
  // holds (the wait ran out): it is let go next, so the window sees a bare
  // Ctrl+V and our grab of a still-held hotkey ends; the modifiers among it
  // are pressed again right after, so the person's next key still comes
  // with them, and those the person holds on a keyboard of their own go to
  // `for_person`. Other keys are not pressed again: a second press of the
  // hotkey would be a new press.
  Result<> send_now(const KeySet& left_over, const KeySet& held, const std::optional<KeySet>& injected,
                    std::set<unsigned>& for_person) {
    sent_.clear();
    for (unsigned code = 8; code < 256; ++code)
      if (left_over.test(code)) fake(static_cast<KeyCode>(code), false);
    std::vector<KeyCode> modifiers_let_go;
    if (held.any()) {
      std::set<KeyCode> modifiers = modifier_keys();
      for (unsigned code = 8; code < 256; ++code) {
        if (!held.test(code)) continue;
        // A release through XTest lets go of the key on the core keyboard,
        // whichever keyboard holds it.
        fake(static_cast<KeyCode>(code), false);
        if (modifiers.contains(static_cast<KeyCode>(code))) modifiers_let_go.push_back(static_cast<KeyCode>(code));
      }
    }
    for (auto [code, press] : pending_) {
      if (!fake(code, press)) {
        pending_.clear();
        return fail(press ? "the key press was not sent" : "the key release was not sent");
      }
      if (press)
        held_.insert(code);
      else
        held_.erase(code);
    }
    pending_.clear();
    // Pressed again through XTest: where the person held the key on a
    // keyboard of their own, their release there will not reach this press,
    // so it is let go for them once no keyboard of theirs holds it (also
    // when they let go just now, between the look and this press).
    for (KeyCode code : modifiers_let_go) {
      XTestFakeKeyEvent(display_, code, True, CurrentTime);
      if (injected && !injected->test(code)) for_person.insert(code);
    }
    return {};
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
  std::function<void(Display*)> between_;
  std::shared_ptr<x11::PressedForThePerson> pressed_for_person_;
  std::optional<x11::KeyboardDevices> devices_;
  std::vector<std::pair<KeyCode, bool>> pending_;  // key, pressed
  std::vector<x11::SentKey> sent_;                 // the keys of the last send, up to the paste's last
  std::set<KeyCode> held_;
  std::set<KeyCode> ignored_;
};

}  // namespace

XTestKeyInjector::XTestKeyInjector(std::chrono::milliseconds hands_off_wait)
    : hands_off_wait_(hands_off_wait), pressed_for_person_(std::make_shared<x11::PressedForThePerson>()) {}

XTestKeyInjector::~XTestKeyInjector() = default;

void XTestKeyInjector::let_go_of_all() { pressed_for_person_->let_go_of_all(); }

void XTestKeyInjector::before_watcher_closes(std::function<void()> hook) {
  pressed_for_person_->before_watcher_closes(std::move(hook));
}

void let_go_of_left_over_keys() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  if (auto devices = x11::KeyboardDevices::open(display, x11::KeyboardDevices::RawKeys::Skip)) {
    // Read and let go with no other program's key between, so that a key
    // pressed meanwhile through XTest is not taken for a left-over one.
    XGrabServer(display);
    const KeySet core = x11::core_keys_down(display);
    const KeySet left_over = x11::left_over_keys(core, devices->held_injected(display));
    for (unsigned code = 8; code < 256; ++code)
      if (left_over.test(code)) XTestFakeKeyEvent(display, code, False, CurrentTime);
    XUngrabServer(display);
    XSync(display, False);
  }
  XCloseDisplay(display);
}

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
  return std::unique_ptr<KeyboardSimulator>(
      new XTestSimulator(display, control, v, hands_off_wait_, between_, pressed_for_person_));
}

}  // namespace selvane::platform
