#pragma once
// The per-user application data directory (architecture page: the roaming
// per-user application-data folder maps to XDG):
// $XDG_DATA_HOME/com.orlenfield.selvane, or ~/.local/share/com.orlenfield.selvane
// when XDG_DATA_HOME is unset, empty or not absolute (the XDG rule).
// Pure apart from reading the environment; any thread.
#include <filesystem>
#include <string_view>

namespace selvane {

inline constexpr std::string_view kAppIdentifier = "com.orlenfield.selvane";

// From the given values (nullptr = unset). `home` falls back to the user's
// entry in the password database when unset or empty.
std::filesystem::path resolve_data_dir(const char* xdg_data_home, const char* home);

// From the process environment.
std::filesystem::path resolve_data_dir();

}  // namespace selvane
