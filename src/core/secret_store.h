#pragma once
// The protected per-user credential store that holds the cloud key: one secret under one fixed name. On Linux the Secret Service
// (libsecret, src/platform/secret_store_libsecret.h); in tests the in-memory
// fake (src/platform/secret_store_fake.h).
//
// Threads: any thread may call; calls block until the store answered (a D-Bus
// round trip for the Secret Service). Callers serialise their use (the
// settings code calls it only under the settings lock or before the AppState
// exists). No lock of ours is taken inside.
//
// The secret's value never appears in an error text or a log line.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace selvane {

struct SecretError {
  std::string message;
  // True when no store is reachable at all (no Secret Service on the bus),
  // as opposed to a store that answered with a failure.
  bool unavailable = false;
};

template <typename T = void>
using SecretResult = std::expected<T, SecretError>;

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The stored secret, or nullopt when none is stored. A secret the store
  // holds but cannot give (a locked keyring that stays locked) is an error,
  // never nullopt.
  virtual SecretResult<std::optional<std::string>> load() = 0;
  // As load(), without asking the user anything (no unlock prompt), for
  // reads the user did not ask for. Stores that never ask read as load().
  virtual SecretResult<std::optional<std::string>> load_without_prompt() { return load(); }
  // Creates or replaces the secret.
  virtual SecretResult<> store(std::string_view secret) = 0;
  // Deletes the secret; deleting one that does not exist succeeds.
  virtual SecretResult<> erase() = 0;
};

}  // namespace selvane
