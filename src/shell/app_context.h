#pragma once
// The application context: everything the shell knows about the program,
// fixed at build time and assembled once at start-up by build_app_context
// before any window exists. Read-only afterwards; any thread may read it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "shell/page_permissions.h"
#include "shell/tray.h"
#include "shell/window_definition.h"
#include "update/updater_settings.h"

namespace selvane::shell {

// One page file, Brotli-compressed, keyed by its URL path ("/index.html").
struct EmbeddedAsset {
  std::string_view path;
  const std::uint8_t* data;
  std::size_t size;
};

// The compiled-in table (read-only, lives for the whole process).
struct EmbeddedAssets {
  std::span<const EmbeddedAsset> files;
  // 'sha256-<base64>' of each inline script of the pages; the shell would
  // use them only under a content-security policy, and none is configured.
  std::span<const std::string_view> script_hashes;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  bool operator==(const SemVer&) const = default;
};

// "MAJOR.MINOR.PATCH" with no pre-release or build part and no leading zeros.
Result<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string version_text;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowDefinition> windows;
  // No content-security policy, in any build.
  std::string content_security_policy;
  bool inject_global_api = true;
  // The one facility configuration entry: the updater's.
  update::UpdaterSettings updater;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  EmbeddedAssets assets;
  IconRgba default_window_icon{};
  PagePermissions permissions;
  // Injected at document start into every page, in this order: the shell's
  // page API, then start at login, global shortcuts, URL opener, process
  // control, updater.
  std::vector<std::string> global_api_scripts;
};

inline constexpr std::string_view kProductName = "Selvane";
inline constexpr std::string_view kIdentifier = "com.orlenfield.selvane";

// Fails only on a build defect (a version text that does not parse).
Result<AppContext> build_app_context(EmbeddedAssets assets, const IconRgba& icon);

}  // namespace selvane::shell
