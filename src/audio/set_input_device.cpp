/*
 * Saves the device choice under the settings lock, then, only if that succeeded, posts it to the
 * capture thread with the lock already released.
 */
#include "audio/set_input_device.h"

#include "audio/audio_command.h"
#include "core/app_state.h"

namespace selvane {

Result<> set_input_device(AppState& state, std::optional<std::string> name, const SettingsSaver& save) {
  {
    std::lock_guard guard(state.settings_lock);
    // Copies name, because the send below moves from it.
    const auto change = [&](Settings& s) { s.input_device = name; };
    if (auto saved = change_settings(state.settings, change, save); !saved) return saved;
  }
  if (state.audio_tx) state.audio_tx->send(AudioCommand::SetDevice{std::move(name)});
  return {};
}

}  // namespace selvane
