#pragma once
// SecretStore over the Secret Service (libsecret): one password item under a
// fixed schema, in the default collection (the login keyring).
//
// Threads: any thread; each call is a blocking D-Bus round trip on
// libsecret's own main context (never the GTK main loop), so it may be
// called on the main thread too. Holds no lock of ours.
#include <string>

#include "platform/secret_store.h"

namespace selvane::platform {

inline constexpr const char* kCloudKeySchemaName = "com.orlenfield.selvane.CloudKey";
inline constexpr const char* kCloudKeyTarget = "selvane-groq-api-key";

class LibsecretStore : public SecretStore {
 public:
  // `target` is the value of the schema's "target" attribute; tests may use
  // their own so they never touch a user's real key.
  explicit LibsecretStore(std::string target = kCloudKeyTarget) : target_(std::move(target)) {}

  SecretResult<std::optional<std::string>> load() override;
  SecretResult<> store(std::string_view secret) override;
  SecretResult<> erase() override;

 private:
  std::string target_;
};

}  // namespace selvane::platform
