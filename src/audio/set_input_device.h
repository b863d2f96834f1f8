#pragma once
// The set_input_device command body: store the microphone choice and have the
// capture thread reopen its stream on it.
#include <optional>
#include <string>

#include "core/result.h"
#include "core/settings.h"

namespace selvane {

class AppState;

// Stores `name` (none = the default device) as input_device and saves, both
// under the settings lock. A failed save is the reply; the new value stays in
// memory (unless settings.json could not hold it: then it is undone) and the
// capture thread is not told. Otherwise sends SetDevice (a
// failed send is ignored) and returns at once: the reopening happens on the
// capture thread, after the recording in progress, if any, has ended.
// Any thread; blocks only for the settings lock and the save.
Result<> set_input_device(AppState& state, std::optional<std::string> name, const SettingsSaver& save);

}  // namespace selvane
