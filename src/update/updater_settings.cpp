#include "update/updater_settings.h"

#include <cstdlib>
#include <string_view>

namespace selvane::update {
namespace {

constexpr std::string_view kEndpoint = "https://orlenfield-selvane-releases.s3.eu-central-1.amazonaws.com/latest.json";

// The release signer holds the matching secret key; only this half ships.
constexpr std::string_view kPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgODQyRDE1RTcwQTlDQUI5QQpSV1NhcTV3SzV4VXRoTmJmcXJHQkQ0TkxRRkdzZGdqdHhrcUxLRW5lOGorN3dqM0U4bkZLbHJCRAo=";
static_assert(kPublicKey.size() == 152);

}  // namespace

UpdaterSettings compiled_updater_settings() {
  UpdaterSettings s;
  s.endpoints = {std::string(kEndpoint)};
  s.public_key = std::string(kPublicKey);
  return s;
}

UpdaterSettings updater_settings() {
  UpdaterSettings s = compiled_updater_settings();
  if (const char* endpoint = std::getenv("SELVANE_UPDATE_ENDPOINT"); endpoint && *endpoint)
    s.endpoints = {endpoint};
#ifdef SELVANE_TEST_BUILD
  // Tests sign their packages with keys of their own; a release build never
  // lets anything replace the signer's key.
  if (const char* key = std::getenv("SELVANE_UPDATE_PUBKEY"); key && *key) s.public_key = key;
#endif
  return s;
}

}  // namespace selvane::update
