#pragma once
// The log line of a hotkey that could not be registered from the settings,
// the same at start-up and after a restart that failed.
//
// Threads: any thread (it only logs).
#include <string_view>

namespace selvane {

inline constexpr std::string_view kShowHideHotkey = "show/hide";
inline constexpr std::string_view kMuteHotkey = "mute";

// "<which> hotkey registration FAILED: <error>"
void log_hotkey_registration_failed(std::string_view which, std::string_view error);

}  // namespace selvane
