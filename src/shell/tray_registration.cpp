/*
 * Looks up the pause before a repeated registration and compares the name part of a watcher's
 * entry with our two names.
 */
#include "shell/tray_registration.h"

namespace selvane::shell {

std::optional<std::chrono::milliseconds> next_registration_pause(const TrayRegistrationTiming& timing,
                                                                 int tries_made) {
  // With the three default pauses, 1 try made gives 5 s, 3 give 20 s and 4 give none.
  if (tries_made < 1 || static_cast<std::size_t>(tries_made) > timing.retry_pauses.size()) return std::nullopt;
  return timing.retry_pauses[static_cast<std::size_t>(tries_made - 1)];
}

bool watcher_entry_is_item(std::string_view entry, std::string_view bus_name, std::string_view unique_name) {
  // Without a '/', find gives npos and substr keeps the whole entry.
  const std::string_view name = entry.substr(0, entry.find('/'));
  if (name.empty()) return false;
  return name == bus_name || (!unique_name.empty() && name == unique_name);
}

}  // namespace selvane::shell
