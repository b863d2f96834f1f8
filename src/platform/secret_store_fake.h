#pragma once
// An in-memory SecretStore for tests. Thread-safe. Failures can be switched
// on: `available = false` makes every call fail as "no store reachable";
// fail_load / fail_store / fail_erase make the one call fail as a store that
// answered with an error. `set_silent(true)` makes every call wait, without
// answering, until `set_silent(false)`: a store that does not answer.
#include <condition_variable>
#include <mutex>

#include "core/secret_store.h"

namespace selvane::platform {

class FakeSecretStore : public SecretStore {
 public:
  FakeSecretStore() = default;
  explicit FakeSecretStore(std::optional<std::string> initial) : secret_(std::move(initial)) {}

  SecretResult<std::optional<std::string>> load() override {
    std::unique_lock lock(mutex_);
    ++loads_;
    wait_while_silent(lock);
    if (!available_) return unavailable_error();
    if (fail_load_) return std::unexpected(SecretError{"fake store: load failed", false});
    return secret_;
  }
  SecretResult<> store(std::string_view secret) override {
    std::unique_lock lock(mutex_);
    ++stores_;
    wait_while_silent(lock);
    if (!available_) return unavailable_error();
    if (fail_store_) return std::unexpected(SecretError{"fake store: store failed", false});
    secret_ = std::string(secret);
    return {};
  }
  SecretResult<> erase() override {
    std::unique_lock lock(mutex_);
    ++erases_;
    wait_while_silent(lock);
    if (!available_) return unavailable_error();
    if (fail_erase_) return std::unexpected(SecretError{"fake store: erase failed", false});
    secret_.reset();
    return {};
  }

  // Test controls and inspection.
  void set_available(bool v) { std::lock_guard l(mutex_); available_ = v; }
  void set_fail_load(bool v) { std::lock_guard l(mutex_); fail_load_ = v; }
  void set_fail_store(bool v) { std::lock_guard l(mutex_); fail_store_ = v; }
  void set_fail_erase(bool v) { std::lock_guard l(mutex_); fail_erase_ = v; }
  void set_secret(std::optional<std::string> v) { std::lock_guard l(mutex_); secret_ = std::move(v); }
  void set_silent(bool v) {
    std::lock_guard l(mutex_);
    silent_ = v;
    spoken_.notify_all();
  }
  // Calls waiting in silence right now.
  int waiting() const { std::lock_guard l(mutex_); return waiting_; }
  std::optional<std::string> secret() const { std::lock_guard l(mutex_); return secret_; }
  int loads() const { std::lock_guard l(mutex_); return loads_; }
  int stores() const { std::lock_guard l(mutex_); return stores_; }
  int erases() const { std::lock_guard l(mutex_); return erases_; }

 private:
  static std::unexpected<SecretError> unavailable_error() {
    return std::unexpected(SecretError{"fake store: no secret service available", true});
  }

  void wait_while_silent(std::unique_lock<std::mutex>& lock) {
    ++waiting_;
    spoken_.wait(lock, [&] { return !silent_; });
    --waiting_;
  }

  mutable std::mutex mutex_;
  std::condition_variable spoken_;
  bool silent_ = false;
  int waiting_ = 0;
  std::optional<std::string> secret_;
  bool available_ = true;
  bool fail_load_ = false, fail_store_ = false, fail_erase_ = false;
  int loads_ = 0, stores_ = 0, erases_ = 0;
};

}  // namespace selvane::platform
