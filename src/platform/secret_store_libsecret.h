#pragma once
// SecretStore over the Secret Service (libsecret): one password item under a
// fixed schema, in the default collection (the login keyring).
//
// Threads: any thread; each call is a blocking D-Bus round trip on
// libsecret's own main context (never the GTK main loop). It waits as long
// as the service takes (an unanswered unlock prompt: for ever), so the
// program reaches it only through BoundedSecretStore. Holds no lock of ours.
#include <cstdint>
#include <string>

#include "core/secret_store.h"

namespace selvane::platform {

inline constexpr const char* kCloudKeySchemaName = "com.orlenfield.selvane.CloudKey";
inline constexpr const char* kCloudKeyTarget = "selvane-groq-api-key";

// Whether a GLib error (domain quark and code) from a libsecret call means
// that no store is reachable at all (no session bus, nobody owns or can start
// the Secret Service), as opposed to a store that failed or did not answer.
bool secret_error_means_no_store(std::uint32_t domain, int code);

class LibsecretStore : public SecretStore {
 public:
  // `target` is the value of the schema's "target" attribute; tests may use
  // their own so they never touch a user's real key.
  explicit LibsecretStore(std::string target = kCloudKeyTarget) : target_(std::move(target)) {}

  // A key in a locked keyring asks the service to unlock it (the service may
  // prompt). A key that stays locked fails the read, and so does finding
  // nothing while a keyring is locked (it may hide the key): only an
  // unlocked store without the key reads as none.
  SecretResult<std::optional<std::string>> load() override;
  SecretResult<std::optional<std::string>> load_without_prompt() override;
  SecretResult<> store(std::string_view secret) override;
  SecretResult<> erase() override;

 private:
  std::string target_;
};

}  // namespace selvane::platform
