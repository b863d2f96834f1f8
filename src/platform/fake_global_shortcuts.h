#pragma once
// In-memory GlobalShortcuts for tests: keeps the table and the table-lock
// rule of the real facility; press() and release() stand for the user.
// refuse() makes a later register_shortcut of that combination fail, as when
// another program owns it.
#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/global_shortcuts.h"

namespace selvane::platform {

class FakeGlobalShortcuts final : public GlobalShortcuts {
 public:
  explicit FakeGlobalShortcuts(ShortcutHandler handler = {}) : handler_(std::move(handler)) {}

  void set_handler(ShortcutHandler handler) {
    std::lock_guard lock(table_lock_);
    handler_ = std::move(handler);
  }

  Result<> register_shortcut(const Shortcut& s) override {
    std::lock_guard lock(table_lock_);
    calls_.push_back("register " + describe(s));
    for (const auto& [refused, text] : refused_)
      if (refused == s) return fail(text);
    if (contains(s)) return fail("already registered");
    table_.push_back(s);
    return {};
  }

  Result<> unregister_shortcut(const Shortcut& s) override {
    std::lock_guard lock(table_lock_);
    calls_.push_back("unregister " + describe(s));
    auto it = std::find(table_.begin(), table_.end(), s);
    if (it == table_.end()) return fail("not registered");
    table_.erase(it);
    return {};
  }

  bool is_registered(const Shortcut& s) override {
    std::lock_guard lock(table_lock_);
    return contains(s);
  }

  // One layout, the usual one: a key's names are one key.
  bool same_key(const Shortcut& a, const Shortcut& b) override { return a == b; }

  // Runs the handler on the calling thread, under the table lock, when s is
  // registered. Returns whether the handler ran.
  bool press(const Shortcut& s) { return deliver(s, ShortcutEvent::Pressed, true); }
  // Releases are delivered whether or not s is still registered.
  bool release(const Shortcut& s) { return deliver(s, ShortcutEvent::Released, false); }

  void refuse(const Shortcut& s, std::string error_text) {
    std::lock_guard lock(table_lock_);
    refused_.emplace_back(s, std::move(error_text));
  }

  std::vector<Shortcut> registered() {
    std::lock_guard lock(table_lock_);
    return table_;
  }

  // "register <mods>+<key>" / "unregister ..." in call order.
  std::vector<std::string> calls() {
    std::lock_guard lock(table_lock_);
    return calls_;
  }

  static std::string describe(const Shortcut& s) {
    std::string out;
    if (s.modifiers & modifier::kCtrl) out += "Ctrl+";
    if (s.modifiers & modifier::kShift) out += "Shift+";
    if (s.modifiers & modifier::kAlt) out += "Alt+";
    if (s.modifiers & modifier::kSuper) out += "Super+";
    return out + s.key;
  }

 private:
  bool contains(const Shortcut& s) const { return std::find(table_.begin(), table_.end(), s) != table_.end(); }

  bool deliver(const Shortcut& s, ShortcutEvent e, bool needs_registration) {
    std::lock_guard lock(table_lock_);
    if ((needs_registration && !contains(s)) || !handler_) return false;
    handler_(s, e);
    return true;
  }

  std::mutex table_lock_;
  ShortcutHandler handler_;
  std::vector<Shortcut> table_;
  std::vector<std::pair<Shortcut, std::string>> refused_;
  std::vector<std::string> calls_;
};

}  // namespace selvane::platform
