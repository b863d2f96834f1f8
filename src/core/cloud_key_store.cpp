#include "core/cloud_key_store.h"

namespace selvane {

SecretResult<std::optional<std::string>> CloudKeyStore::load() {
  std::lock_guard lock(calls_);
  auto r = inner_.load();
  known_ = r.has_value();
  return r;
}

// Tested before the lock: a save while the key is unknown makes no call, so
// it never waits for a read in progress (it holds the settings lock).
SecretResult<> CloudKeyStore::store(std::string_view secret) {
  if (!known_) return {};
  std::lock_guard lock(calls_);
  return inner_.store(secret);
}

SecretResult<> CloudKeyStore::erase() {
  if (!known_) return {};
  std::lock_guard lock(calls_);
  return inner_.erase();
}

SecretResult<std::optional<std::string>> CloudKeyStore::read_again() {
  std::lock_guard lock(calls_);
  return inner_.load_without_prompt();
}

void CloudKeyStore::want_key() {
  std::lock_guard lock(wake_lock_);
  if (wake_) wake_();
}

void CloudKeyStore::on_key_wanted(std::function<void()> wake) {
  std::lock_guard lock(wake_lock_);
  wake_ = std::move(wake);
}

}  // namespace selvane
