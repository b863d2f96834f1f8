/*
 * Finds the per-user config, data and cache directories. Each getter passes its own variable, HOME
 * and a default to xdg_base_dir, which only builds the path and creates nothing.
 */
#include "core/xdg_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace selvane {

Result<std::filesystem::path> xdg_base_dir(const char* variable_value, const char* home,
                                           const char* default_relative) {
  // A relative or empty value counts as unset and falls through to the home directory.
  if (variable_value && *variable_value == '/') return std::filesystem::path(variable_value);
  std::filesystem::path base;
  if (home && *home) {
    base = home;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    base = pw->pw_dir;
  } else {
    return fail("no home directory");
  }
  // A relative HOME ends here as an error; the password database is not tried in its place.
  if (!base.is_absolute()) return fail("home directory is not absolute: " + base.string());
  return base / default_relative;
}

Result<std::filesystem::path> xdg_config_home() {
  return xdg_base_dir(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"), ".config");
}

Result<std::filesystem::path> xdg_data_home() {
  return xdg_base_dir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"), ".local/share");
}

Result<std::filesystem::path> xdg_cache_home() {
  return xdg_base_dir(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"), ".cache");
}

}  // namespace selvane
