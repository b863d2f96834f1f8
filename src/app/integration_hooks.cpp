// Where start-up meets the other areas. Each hook below is the single place
// that calls into its area; a step whose area is not wired here yet is a
// no-op and start-up goes on.
#include "app/startup_hooks.h"
#include "commands/command_bodies.h"
#include "commands/dispatcher.h"
#include "platform/secret_store_libsecret.h"
#include "shell/app_windows.h"

namespace selvane::app {

StartupHooks program_hooks() {
  static platform::LibsecretStore secrets;
  static commands::CommandBodies bodies = [] {
    commands::CommandBodies b;
    b.open_guide = [](App app) { return open_guide(app); };
    return b;
  }();

  StartupHooks hooks;
  hooks.secrets = &secrets;
  hooks.bodies = &bodies;
  hooks.load_settings = [](const std::filesystem::path& data_dir) {
    return selvane::load_settings(data_dir, secrets);
  };
  // Capture thread: spawn_audio_thread with the PulseAudio host.
  hooks.spawn_audio_thread = [](const std::optional<std::string>&) -> Result<AudioStart> {
    return AudioStart{nullptr, std::make_shared<LevelCell>()};
  };
  // Engine: load_engine(app).
  hooks.preload_engine = [](const App&) -> Result<void> { return {}; };
  // Hotkeys: register_hotkey for the main and the mute slot.
  hooks.register_main_hotkey = [](const App&, const std::string&) -> Result<void> { return {}; };
  hooks.register_mute_hotkey = [](const App&, const std::string&) -> Result<void> { return {}; };
  hooks.handle_invoke = [](const App& app, commands::InvokeRequest request) {
    commands::handle_invoke(app, std::move(request));
  };
  return hooks;
}

}  // namespace selvane::app
