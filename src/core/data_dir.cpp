/*
 * Builds the path by text alone, without creating or checking a folder; the overload without
 * arguments only feeds the environment into the other one.
 */
#include "core/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace selvane {

std::filesystem::path resolve_data_dir(const char* xdg_data_home, const char* home) {
  if (xdg_data_home && *xdg_data_home == '/') return std::filesystem::path(xdg_data_home) / kAppIdentifier;
  std::filesystem::path base;
  if (home && *home) {
    base = home;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
    base = pw->pw_dir;
  } else {
    // With no home from either source the result is /.local/share/com.orlenfield.selvane.
    base = "/";
  }
  return base / ".local" / "share" / kAppIdentifier;
}

std::filesystem::path resolve_data_dir() {
  return resolve_data_dir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

}  // namespace selvane
