#include "platform/bounded_secret_store.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/log.h"

namespace selvane::platform {

struct BoundedSecretStore::Shared {
  explicit Shared(std::shared_ptr<SecretStore> store) : inner(std::move(store)) {}
  const std::shared_ptr<SecretStore> inner;
  std::mutex mutex;
  std::condition_variable answered;
  bool busy = false;  // a call is running on its thread
  // The calls refused while the late one runs have been logged once; the
  // next stall (after it has answered) is logged again.
  bool refusals_logged = false;
};

namespace {

std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

template <typename T>
SecretResult<T> no_answer(std::string text, bool log = true) {
  if (log) log_line(text);
  return std::unexpected(SecretError{"credential store: " + text, false});
}

// Runs `call` on its own thread and waits for it up to `limit`.
template <typename T>
SecretResult<T> bounded_call(const std::shared_ptr<BoundedSecretStore::Shared>& shared,
                             std::chrono::milliseconds limit, const char* what,
                             std::function<SecretResult<T>(SecretStore&)> call) {
  struct Slot {
    std::optional<SecretResult<T>> result;
  };
  auto slot = std::make_shared<Slot>();
  std::unique_lock lock(shared->mutex);
  if (shared->busy) {
    // Callers that read again while the store stays silent would otherwise
    // log this once a minute for as long as it is silent.
    const bool log = !shared->refusals_logged;
    shared->refusals_logged = true;
    return no_answer<T>(
        fmt::format("key store has not answered an earlier call yet; going on without it ({})", what), log);
  }
  try {
    std::thread([shared, slot, call = std::move(call)]() noexcept {
      SecretResult<T> result = std::unexpected(SecretError{"credential store: the call failed", false});
      try {
        result = call(*shared->inner);
      } catch (const std::exception& e) {
        result = std::unexpected(SecretError{std::string("credential store: ") + e.what(), false});
      } catch (...) {
      }
      std::lock_guard guard(shared->mutex);
      slot->result = std::move(result);
      shared->busy = false;
      shared->refusals_logged = false;
      shared->answered.notify_all();
    }).detach();
  } catch (const std::exception& e) {
    return std::unexpected(SecretError{std::string("credential store: ") + e.what(), false});
  }
  shared->busy = true;
  if (!shared->answered.wait_for(lock, limit, [&] { return slot->result.has_value(); })) {
    return no_answer<T>(fmt::format("key store did not answer within {}; going on without it ({})",
                                    limit_text(limit), what));
  }
  return std::move(*slot->result);
}

}  // namespace

BoundedSecretStore::BoundedSecretStore(std::shared_ptr<SecretStore> inner, std::chrono::milliseconds limit)
    : shared_(std::make_shared<Shared>(std::move(inner))), limit_(limit) {}

// A call still running keeps `shared_` (and the inner store) alive itself.
BoundedSecretStore::~BoundedSecretStore() = default;

SecretResult<std::optional<std::string>> BoundedSecretStore::load() {
  return bounded_call<std::optional<std::string>>(shared_, limit_, "reading the cloud key",
                                                  [](SecretStore& s) { return s.load(); });
}

SecretResult<std::optional<std::string>> BoundedSecretStore::load_without_prompt() {
  return bounded_call<std::optional<std::string>>(shared_, limit_, "reading the cloud key",
                                                  [](SecretStore& s) { return s.load_without_prompt(); });
}

SecretResult<> BoundedSecretStore::store(std::string_view secret) {
  return bounded_call<void>(shared_, limit_, "storing the cloud key",
                            [secret = std::string(secret)](SecretStore& s) { return s.store(secret); });
}

SecretResult<> BoundedSecretStore::erase() {
  return bounded_call<void>(shared_, limit_, "deleting the cloud key", [](SecretStore& s) { return s.erase(); });
}

}  // namespace selvane::platform
