#include "platform/x11/x11_global_shortcuts.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"
#include "platform/x11/keyboard_map.h"
#include "platform/x11/xcb_loop.h"
#include "platform/x11/xcb_support.h"

namespace selvane::platform {

using x11::XcbLoop;
using x11::XcbPtr;

namespace {

constexpr std::chrono::milliseconds kReleasePoll{50};

// One physical hold of a grabbed key, from its press to its release.
struct Hold {
  explicit Hold(Shortcut s) : shortcut(std::move(s)) {}
  const Shortcut shortcut;
  std::mutex m;
  std::condition_variable cv;
  bool up = false;

  void let_go() {
    {
      std::lock_guard lock(m);
      up = true;
    }
    cv.notify_all();
  }
  void wait_until_up() {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return up; });
  }
};

}  // namespace

// What the posted press tasks and the release threads share with the
// facility; they keep it alive after the facility is gone.
struct X11GlobalShortcuts::Core {
  ShortcutHandler handler;
  PostToMain post;
  std::mutex table_lock;  // guards table and closing; held around the handler
  std::vector<Shortcut> table;
  bool closing = false;

  bool contains(const Shortcut& s) const { return std::find(table.begin(), table.end(), s) != table.end(); }

  // Called with table_lock held.
  void call_handler(const Shortcut& s, ShortcutEvent e) {
    try {
      handler(s, e);
    } catch (const std::exception& ex) {
      logf("shortcut handler failed: {}", ex.what());
    } catch (...) {
      log_line("shortcut handler failed");
    }
  }

  static void deliver_press(const std::shared_ptr<Core>& core, const std::shared_ptr<Hold>& hold) {
    {
      std::lock_guard lock(core->table_lock);
      if (core->closing || !core->contains(hold->shortcut)) return;
      core->call_handler(hold->shortcut, ShortcutEvent::Pressed);
    }
    try {
      std::thread([core, hold] {
        hold->wait_until_up();
        std::lock_guard lock(core->table_lock);
        if (!core->closing) core->call_handler(hold->shortcut, ShortcutEvent::Released);
      }).detach();
    } catch (const std::exception& ex) {
      logf("shortcut release watcher failed to start: {}", ex.what());
    }
  }
};

// The facility's thread: owns the connection, the grabs and the holds.
class X11GlobalShortcuts::Grabber {
 public:
  Grabber(std::shared_ptr<Core> core, std::unique_ptr<XcbLoop> loop)
      : core_(std::move(core)), loop_(std::move(loop)) {
    if (!keyboard_.watch(loop_->conn()))
      log_line("global shortcuts: no XKB; keys follow the first keyboard layout only");
    keyboard_.load(loop_->conn());
    thread_ = std::thread([this] { run(); });
  }

  ~Grabber() {
    loop_->stop();
    thread_.join();
  }

  // Any thread: runs the grab or ungrab on the facility's thread and waits.
  Result<> submit(bool grab, const Shortcut& s) {
    auto command = std::make_shared<Command>(Command{grab, s, {}});
    return commands_.submit(std::move(command), *loop_);
  }

  // Any thread: same_key() asked on the facility's thread, which owns the
  // keyboard map.
  Result<bool> ask_same_key(const Shortcut& a, const Shortcut& b) {
    return questions_.submit(std::make_shared<SameKey>(SameKey{a, b, {}}), *loop_);
  }

 private:
  struct Command {
    bool grab;
    Shortcut shortcut;
    std::promise<Result<>> done;
  };
  struct SameKey {
    Shortcut a, b;
    std::promise<Result<bool>> done;
  };
  struct Grab {
    Shortcut shortcut;
    xcb_keycode_t keycode;
    std::uint16_t mask;
  };

  std::vector<std::uint16_t> lock_variants() const {
    std::vector<std::uint16_t> v{0, XCB_MOD_MASK_LOCK};
    if (std::uint16_t num = keyboard_.num_lock_mask()) {
      v.push_back(num);
      v.push_back(static_cast<std::uint16_t>(num | XCB_MOD_MASK_LOCK));
    }
    return v;
  }

  Result<> grab(const Shortcut& s) {
    xcb_keycode_t keycode = keyboard_.keycode_for(s);
    if (keycode == 0) return fail(fmt::format("no key for {} on this keyboard", s.key));
    bool missing = false;
    std::uint16_t mask = keyboard_.x_modifiers(s.modifiers, &missing);
    if (missing) return fail("a modifier of this combination is missing on this keyboard");
    for (const Grab& g : grabs_)
      if (g.shortcut == s || (g.keycode == keycode && g.mask == mask)) return fail("already registered");
    if (auto grabbed = grab_keys(keycode, mask); !grabbed) return grabbed;
    grabs_.push_back(Grab{s, keycode, mask});
    return {};
  }

  Result<> grab_keys(xcb_keycode_t keycode, std::uint16_t mask) {
    std::vector<xcb_void_cookie_t> cookies;
    for (std::uint16_t variant : lock_variants())
      cookies.push_back(xcb_grab_key_checked(loop_->conn(), 0, loop_->root(), static_cast<std::uint16_t>(mask | variant),
                                             keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    std::optional<std::uint8_t> refused;
    for (auto cookie : cookies)
      if (XcbPtr<xcb_generic_error_t> error{xcb_request_check(loop_->conn(), cookie)}; error && !refused)
        refused = error->error_code;
    if (refused) {
      ungrab(keycode, mask);
      return fail(x11::x_error_text(*refused));
    }
    return {};
  }

  void ungrab(xcb_keycode_t keycode, std::uint16_t mask) { ungrab(keycode, mask, lock_variants()); }

  void ungrab(xcb_keycode_t keycode, std::uint16_t mask, const std::vector<std::uint16_t>& variants) {
    for (std::uint16_t variant : variants)
      xcb_ungrab_key(loop_->conn(), keycode, loop_->root(), static_cast<std::uint16_t>(mask | variant));
    xcb_flush(loop_->conn());
  }

  // A new layout moves the keys of shortcuts named by a character, and a new
  // modifier map can move the bits of Alt, Super and Num Lock: each shortcut
  // that moved is grabbed where it is now. Keys named by their place stay.
  // A switch of the active layout within the keymap (`reload` false) moves
  // only the keys named by a character.
  void on_mapping_change(bool reload = true) {
    std::vector<std::uint16_t> old_variants = lock_variants();
    if (reload) keyboard_.load(loop_->conn());
    bool locks_moved = old_variants != lock_variants();
    std::vector<Grab*> moved;
    for (Grab& g : grabs_) {
      bool missing = false;
      std::uint16_t mask = keyboard_.x_modifiers(g.shortcut.modifiers, &missing);
      xcb_keycode_t keycode = missing ? 0 : keyboard_.keycode_for(g.shortcut);
      if (keycode == g.keycode && mask == g.mask && !locks_moved) continue;
      // Every old grab goes before any new one: a key can pass from one
      // shortcut to another.
      if (g.keycode != 0) ungrab(g.keycode, g.mask, old_variants);
      g.keycode = keycode;
      g.mask = mask;
      moved.push_back(&g);
    }
    for (Grab* g : moved) {
      Result<> grabbed = fail(fmt::format("no key for {} on this keyboard", g->shortcut.key));
      if (g->keycode != 0) {
        bool taken = std::any_of(grabs_.begin(), grabs_.end(), [&](const Grab& other) {
          return &other != g && other.keycode == g->keycode && other.mask == g->mask;
        });
        grabbed = taken ? fail("another of our shortcuts is on that key now") : grab_keys(g->keycode, g->mask);
      }
      if (!grabbed) {
        logf("global shortcuts: {} does not work with the new keyboard layout: {}", g->shortcut.key, grabbed.error());
        g->keycode = 0;
      }
    }
  }

  // Two names of one key clash wherever it is; otherwise what counts is
  // where each lands now. A shortcut with no key now clashes with nothing.
  bool same_key(const Shortcut& a, const Shortcut& b) const {
    if (a.modifiers == b.modifiers && a.key == b.key && a.follows_layout == b.follows_layout) return true;
    bool missing_a = false, missing_b = false;
    std::uint16_t mask_a = keyboard_.x_modifiers(a.modifiers, &missing_a);
    std::uint16_t mask_b = keyboard_.x_modifiers(b.modifiers, &missing_b);
    xcb_keycode_t key_a = keyboard_.keycode_for(a);
    return !missing_a && !missing_b && key_a != 0 && key_a == keyboard_.keycode_for(b) && mask_a == mask_b;
  }

  void on_keyboard_event(const xcb_generic_event_t& ev) {
    switch (keyboard_.take_event(ev)) {
      case x11::KeyboardMap::Change::kKeymap:
        on_mapping_change();
        break;
      case x11::KeyboardMap::Change::kActiveLayout:
        on_mapping_change(false);
        break;
      case x11::KeyboardMap::Change::kNone:
        break;
    }
  }

  Result<> ungrab(const Shortcut& s) {
    auto it = std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.shortcut == s; });
    if (it == grabs_.end()) return fail("not registered");
    // Keycode 0 (no key since a layout change) would mean every key here.
    if (it->keycode != 0) ungrab(it->keycode, it->mask);
    grabs_.erase(it);
    return {};
  }

  void run_commands() {
    while (auto c = commands_.pop()) c->done.set_value(c->grab ? grab(c->shortcut) : ungrab(c->shortcut));
    while (auto q = questions_.pop()) q->done.set_value(same_key(q->a, q->b));
  }

  // A repeat shows as a release followed at once by a press of the same key
  // with the same time. Both were sent together, so after one round trip
  // the press, if any, is in our queue.
  bool is_repeat(xcb_keycode_t keycode, xcb_timestamp_t time) {
    std::free(xcb_get_input_focus_reply(loop_->conn(), xcb_get_input_focus(loop_->conn()), nullptr));
    auto& kept = loop_->kept();
    while (xcb_generic_event_t* ev = xcb_poll_for_queued_event(loop_->conn())) kept.push_back(ev);
    for (auto it = kept.begin(); it != kept.end(); ++it) {
      if (((*it)->response_type & 0x7f) != XCB_KEY_PRESS) continue;
      auto* press = reinterpret_cast<xcb_key_press_event_t*>(*it);
      if (press->detail == keycode && press->time == time) {
        std::free(*it);
        kept.erase(it);
        return true;
      }
    }
    return false;
  }

  void on_press(const xcb_key_press_event_t& ev) {
    if (!holds_.contains(ev.detail)) start_hold(ev);  // else still held: a repeat
  }

  void start_hold(const xcb_key_press_event_t& ev) {
    std::uint16_t relevant = static_cast<std::uint16_t>(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT |
                                                        keyboard_.alt_mask() | keyboard_.super_mask());
    for (const Grab& g : grabs_) {
      if (g.keycode != ev.detail || (ev.state & relevant) != g.mask) continue;
      auto hold = std::make_shared<Hold>(g.shortcut);
      holds_[ev.detail] = hold;
      auto core = core_;
      core_->post([core, hold] { Core::deliver_press(core, hold); });
      return;
    }
  }

  void end_hold(xcb_keycode_t keycode) {
    auto it = holds_.find(keycode);
    if (it == holds_.end()) return;
    it->second->let_go();
    holds_.erase(it);
  }

  // The release comes to us as an event; the keys held are also looked at
  // every kReleasePoll, so a hold ends even when its release is not seen.
  void watch_holds() {
    if (holds_.empty()) return;
    XcbPtr<xcb_query_keymap_reply_t> map(
        xcb_query_keymap_reply(loop_->conn(), xcb_query_keymap(loop_->conn()), nullptr));
    if (!map) return;
    std::vector<xcb_keycode_t> up;
    for (const auto& [code, hold] : holds_)
      if (!(map->keys[code / 8] & (1u << (code % 8)))) up.push_back(code);
    for (xcb_keycode_t code : up) end_hold(code);
  }

  void on_release(const xcb_key_release_event_t& ev) {
    // Matched by the key alone: the modifiers may have been let go first.
    if (!holds_.contains(ev.detail) || is_repeat(ev.detail, ev.time)) return;
    end_hold(ev.detail);
  }

  void handle(xcb_generic_event_t* ev) {
    switch (ev->response_type & 0x7f) {
      case XCB_KEY_PRESS:
        on_press(*reinterpret_cast<xcb_key_press_event_t*>(ev));
        break;
      case XCB_KEY_RELEASE:
        on_release(*reinterpret_cast<xcb_key_release_event_t*>(ev));
        break;
      case XCB_MAPPING_NOTIFY:
        on_mapping_change();
        break;
      default:  // XKB's news of the keyboard; errors of ungrabs and anything else: nothing to do
        on_keyboard_event(*ev);
        break;
    }
    std::free(ev);
  }

  void run() {
    while (!loop_->stopping()) {
      run_commands();
      watch_holds();  // before the events: its round trip may read some
      while (xcb_generic_event_t* ev = loop_->next_event()) handle(ev);
      if (loop_->lost()) {
        log_line("global shortcuts: lost the X display connection");
        break;
      }
      loop_->wait(holds_.empty() ? -1 : static_cast<int>(kReleasePoll.count()));
    }
    // Whoever still holds a key gets its release.
    for (auto& [code, hold] : holds_) hold->let_go();
    holds_.clear();
    commands_.close("the X display connection is closed");
    questions_.close("the X display connection is closed");
  }

  std::shared_ptr<Core> core_;
  std::unique_ptr<XcbLoop> loop_;
  x11::KeyboardMap keyboard_;
  std::vector<Grab> grabs_;
  std::map<xcb_keycode_t, std::shared_ptr<Hold>> holds_;

  x11::CommandQueue<Command> commands_;
  x11::CommandQueue<SameKey> questions_;
  std::thread thread_;
};

Result<std::unique_ptr<X11GlobalShortcuts>> X11GlobalShortcuts::start(ShortcutHandler handler, PostToMain post) {
  auto loop = XcbLoop::open();
  if (!loop) return fail(loop.error());
  auto core = std::make_shared<Core>();
  core->handler = std::move(handler);
  core->post = std::move(post);
  auto grabber = std::make_unique<Grabber>(core, std::move(*loop));
  return std::unique_ptr<X11GlobalShortcuts>(new X11GlobalShortcuts(std::move(core), std::move(grabber)));
}

X11GlobalShortcuts::X11GlobalShortcuts(std::shared_ptr<Core> core, std::unique_ptr<Grabber> grabber)
    : core_(std::move(core)), grabber_(std::move(grabber)) {}

X11GlobalShortcuts::~X11GlobalShortcuts() {
  {
    std::lock_guard lock(core_->table_lock);
    core_->closing = true;
  }
  grabber_.reset();  // closing the connection drops its grabs
}

Result<> X11GlobalShortcuts::register_shortcut(const Shortcut& s) {
  if (auto r = grabber_->submit(true, s); !r) return r;
  std::lock_guard lock(core_->table_lock);
  core_->table.push_back(s);
  return {};
}

Result<> X11GlobalShortcuts::unregister_shortcut(const Shortcut& s) {
  if (auto r = grabber_->submit(false, s); !r) return r;
  std::lock_guard lock(core_->table_lock);
  auto it = std::find(core_->table.begin(), core_->table.end(), s);
  if (it != core_->table.end()) core_->table.erase(it);
  return {};
}

bool X11GlobalShortcuts::is_registered(const Shortcut& s) {
  std::lock_guard lock(core_->table_lock);
  return core_->contains(s);
}

bool X11GlobalShortcuts::same_key(const Shortcut& a, const Shortcut& b) {
  // Without the display the names alone can tell.
  Result<bool> same = grabber_->ask_same_key(a, b);
  return same ? *same : a == b;
}

}  // namespace selvane::platform
