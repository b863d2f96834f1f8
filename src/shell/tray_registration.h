#pragma once
// How the tray icon's registration with a StatusNotifierWatcher is retried
// and recognised. At a busy login the panel may start at the same moment as
// the program and answer late or not at all; a registration that timed out
// is tried again a few times over the first minute, and the icon counts as
// taken as soon as the watcher itself lists it, whatever became of our call.
//
// Pure: no bus, no clock.
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

namespace selvane::shell {

struct TrayRegistrationTiming {
  // How long one RegisterStatusNotifierItem call may take.
  std::chrono::milliseconds call_limit{5000};
  // The pause before each new try of a call that timed out; when they are
  // used up, a timeout is final. The default tries at 0, 10, 25 and 50 s.
  std::vector<std::chrono::milliseconds> retry_pauses{std::chrono::seconds(5), std::chrono::seconds(10),
                                                      std::chrono::seconds(20)};
};

// The pause before the next try after `tries_made` calls that all timed
// out; none when no try is left.
std::optional<std::chrono::milliseconds> next_registration_pause(const TrayRegistrationTiming& timing,
                                                                 int tries_made);

// Whether an entry of the watcher's RegisteredStatusNotifierItems, or the
// argument of its StatusNotifierItemRegistered signal, is our item.
// Watchers write an item as its bus name, or its bus name and object path
// ("name/StatusNotifierItem"), with the name as registered or as the
// connection's unique name.
bool watcher_entry_is_item(std::string_view entry, std::string_view bus_name, std::string_view unique_name);

}  // namespace selvane::shell
