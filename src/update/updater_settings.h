#pragma once
// What the updater is given: where the manifest is, which key signs the
// packages and how a Windows installer would run. Compiled in; read once
// when the updater starts. Pure apart from reading the environment.
#include <string>
#include <vector>

namespace selvane::update {

struct UpdaterSettings {
  // Exactly one HTTPS address of "latest.json".
  std::vector<std::string> endpoints;
  // The release signer's minisign public key: the base64 of its two-line
  // text form (152 characters).
  std::string public_key;
  // Kept for the configuration's sake; the Linux install has no installer.
  std::string windows_install_mode = "quiet";
};

// The program's settings: the compiled-in endpoint, or SELVANE_UPDATE_ENDPOINT
// when set; the compiled-in key, replaced by SELVANE_UPDATE_PUBKEY only in a
// test build. Any thread.
UpdaterSettings updater_settings();

// The compiled-in values, whatever the environment says.
UpdaterSettings compiled_updater_settings();

}  // namespace selvane::update
