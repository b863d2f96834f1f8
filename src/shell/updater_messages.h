#pragma once
// What the updater's page operations and the updater part of the injected
// page script (page_api_scripts.cpp) say to each other: the call names and
// their argument keys, the reply of a check (an update handle's fields), the
// progress messages of a download and the script that hands one to the
// page's channel. Both sides use these, and a page test runs the real page
// script against them. Pure; any thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "update/manifest.h"
#include "update/updater.h"

namespace selvane::shell {

inline constexpr std::string_view kUpdaterCheckCall = "updater:check";
inline constexpr std::string_view kUpdaterDownloadCall = "updater:download";
inline constexpr std::string_view kUpdaterInstallCall = "updater:install";
inline constexpr std::string_view kUpdaterDownloadAndInstallCall = "updater:download_and_install";
// Releases an update handle (and a package downloaded for it).
inline constexpr std::string_view kResourcesCloseCall = "resources:close";

// The handle's id in every call after the check, and the page's progress
// channel in the download calls.
inline constexpr std::string_view kRidArg = "rid";
inline constexpr std::string_view kChannelArg = "onEvent";

// The reply of a check that found an update: {"rid", "version",
// "currentVersion", "date", "notes", "rawJson"} (date and notes null when the
// manifest has none; rawJson the manifest itself, null when it is not JSON).
std::string update_handle_json(std::int64_t rid, const update::UpdateOffer& offer, std::string_view running_version);

// One progress message: {"event":"Started","data":{"contentLength":N|null}},
// {"event":"Progress","data":{"chunkLength":N}} or {"event":"Finished"}.
std::string download_event_json(const update::DownloadEvent& event);

// The script that gives one progress message to the page's channel.
std::string updater_event_script(std::int64_t channel, std::string_view message_json);

}  // namespace selvane::shell
