#pragma once
// KeyInjector for tests: records every event as text, as it is given, ("Control press",
// "V click", "Control release (held)" when a simulator lets go of a key it
// still held), can fail at creation or at the n-th event, and can call a hook
// at each event (to look at the clipboard at the moment of the Ctrl+V).
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/key_injector.h"

namespace selvane::platform {

class FakeKeyInjector final : public KeyInjector {
 public:
  Result<std::unique_ptr<KeyboardSimulator>> create() override {
    std::lock_guard lock(m_);
    if (create_error_) return fail(*create_error_);
    return std::unique_ptr<KeyboardSimulator>(new Simulator(*this));
  }

  void fail_create(std::optional<std::string> error_text) {
    std::lock_guard lock(m_);
    create_error_ = std::move(error_text);
  }
  // Event number n (0-based, counted over all simulators) fails.
  void fail_event(int n, std::string error_text) {
    std::lock_guard lock(m_);
    fail_at_ = n;
    event_error_ = std::move(error_text);
  }
  void on_event(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(m_);
    hook_ = std::move(hook);
  }
  std::vector<std::string> events() {
    std::lock_guard lock(m_);
    return events_;
  }
  // What every send reports from now on.
  void deliver(Delivery delivery) {
    std::lock_guard lock(m_);
    delivery_ = delivery;
  }
  // Runs inside each send, as the wait for the person's keys, with the
  // flag that ends that wait.
  void on_send(std::function<void(const std::atomic<bool>&)> hold) {
    std::lock_guard lock(m_);
    hold_send_ = std::move(hold);
  }
  // How often a simulator was asked to send what it was given.
  int sends() {
    std::lock_guard lock(m_);
    return sends_;
  }

 private:
  static const char* name(InjectedKey k) { return k == InjectedKey::Control ? "Control" : "V"; }
  static const char* name(KeyDirection d) {
    return d == KeyDirection::Press ? "press" : d == KeyDirection::Release ? "release" : "click";
  }

  class Simulator final : public KeyboardSimulator {
   public:
    explicit Simulator(FakeKeyInjector& owner) : owner_(owner) {}
    ~Simulator() override {
      for (InjectedKey k : held_) owner_.record(std::string(name(k)) + " release (held)");
    }
    Result<> key(InjectedKey k, KeyDirection d) override {
      std::string text = std::string(name(k)) + " " + name(d);
      if (auto error = owner_.next_failure()) return fail(*error);
      owner_.record(text);
      if (d == KeyDirection::Press) held_.insert(k);
      if (d == KeyDirection::Release) held_.erase(k);
      return {};
    }
    Result<Delivery> send(const std::atomic<bool>& cut_wait) override {
      std::function<void(const std::atomic<bool>&)> hold;
      {
        std::lock_guard lock(owner_.m_);
        ++owner_.sends_;
        hold = owner_.hold_send_;
      }
      if (hold) hold(cut_wait);
      std::lock_guard lock(owner_.m_);
      return owner_.delivery_;
    }

   private:
    FakeKeyInjector& owner_;
    std::set<InjectedKey> held_;
  };

  std::optional<std::string> next_failure() {
    std::lock_guard lock(m_);
    return counter_++ == fail_at_ ? std::optional<std::string>(event_error_) : std::nullopt;
  }
  void record(const std::string& text) {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard lock(m_);
      events_.push_back(text);
      hook = hook_;
    }
    if (hook) hook(text);
  }

  std::mutex m_;
  std::optional<std::string> create_error_;
  int fail_at_ = -1;
  int counter_ = 0;
  int sends_ = 0;
  Delivery delivery_ = Delivery::Whole;
  std::function<void(const std::atomic<bool>&)> hold_send_;
  std::string event_error_;
  std::function<void(const std::string&)> hook_;
  std::vector<std::string> events_;
};

}  // namespace selvane::platform
