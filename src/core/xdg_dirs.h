#pragma once
// XDG base directories: the variable when it holds an absolute path, else
// the home directory joined with the default ($HOME, or the password
// database when HOME is unset or empty). Reads the environment; any thread.
#include <filesystem>

#include "core/result.h"

namespace selvane {

// $XDG_CONFIG_HOME or ~/.config.
Result<std::filesystem::path> xdg_config_home();
// $XDG_DATA_HOME or ~/.local/share.
Result<std::filesystem::path> xdg_data_home();
// $XDG_CACHE_HOME or ~/.cache.
Result<std::filesystem::path> xdg_cache_home();

// The same from given values (nullptr = unset); for tests.
Result<std::filesystem::path> xdg_base_dir(const char* variable_value, const char* home,
                                           const char* default_relative);

}  // namespace selvane
