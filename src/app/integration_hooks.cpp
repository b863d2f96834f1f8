// Where start-up meets the other areas. Each hook below is the single place
// that calls into its area; until an area is wired here its step is a
// no-op (or the defaults) and start-up goes on.
#include "app/startup_hooks.h"
#include "shell/page_permissions.h"

namespace selvane::app {

StartupHooks program_hooks() {
  StartupHooks hooks;
  // Settings: load_settings(data_dir, secret store) once the store is wired.
  hooks.load_settings = [](const std::filesystem::path&) { return Settings::defaults(); };
  // Capture thread: spawn_audio_thread with the PulseAudio host.
  hooks.spawn_audio_thread = [](const std::optional<std::string>&) -> Result<AudioStart> {
    return AudioStart{nullptr, std::make_shared<LevelCell>()};
  };
  // Engine: load_engine(app).
  hooks.preload_engine = [](const App&) -> Result<void> { return {}; };
  // Hotkeys: register_hotkey for the main and the mute slot.
  hooks.register_main_hotkey = [](const App&, const std::string&) -> Result<void> { return {}; };
  hooks.register_mute_hotkey = [](const App&, const std::string&) -> Result<void> { return {}; };
  // Page commands: commands::handle_invoke(app, request).
  hooks.handle_invoke = [](const App&, commands::InvokeRequest request) {
    request.responder.reject(shell::not_found_text(request.command));
  };
  return hooks;
}

}  // namespace selvane::app
