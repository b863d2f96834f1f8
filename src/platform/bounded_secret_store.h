#pragma once
// A SecretStore that never keeps its caller waiting for more than a set time.
// A locked keyring whose unlock prompt nobody answers, or a Secret Service
// that hangs, would otherwise hold start-up or the settings lock for good.
//
// Each call runs on a thread of its own; the caller waits for its answer up
// to the limit. A call that gets no answer in time fails with a text saying
// so (and `unavailable` false, so an empty-key delete that got no answer is
// a failed save, not "nothing to delete"), and one log line says so too
// (never the secret). The late call keeps running and its answer is dropped;
// until it ends, later calls fail at once the same way, so at most one
// thread ever waits on a silent store; the first of them is logged, the
// others only after the store has answered and gone silent again.
//
// Threads: any thread; callers serialise their use as for any SecretStore.
// Blocks for at most `limit`. The inner store is shared with the call's
// thread, so it stays alive however long that call takes.
#include <chrono>
#include <memory>

#include "core/secret_store.h"

namespace selvane::platform {

// The program's limit for one key-store call.
inline constexpr std::chrono::milliseconds kSecretStoreLimit{5000};

class BoundedSecretStore : public SecretStore {
 public:
  BoundedSecretStore(std::shared_ptr<SecretStore> inner, std::chrono::milliseconds limit = kSecretStoreLimit);
  ~BoundedSecretStore() override;

  SecretResult<std::optional<std::string>> load() override;
  SecretResult<std::optional<std::string>> load_without_prompt() override;
  SecretResult<> store(std::string_view secret) override;
  SecretResult<> erase() override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::chrono::milliseconds limit_;
};

}  // namespace selvane::platform
