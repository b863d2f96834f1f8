// Where start-up meets the other areas. Each hook below is the single place
// that calls into its area; a step whose area is not wired here yet is a
// no-op and start-up goes on.
#include "app/startup_hooks.h"
#include "audio/capture_thread.h"
#include "audio/device_list.h"
#include "audio/pulse/pulse_audio_host.h"
#include "audio/set_input_device.h"
#include "commands/command_bodies.h"
#include "commands/dispatcher.h"
#include "download/model_download.h"
#include "engine/engine_loading.h"
#include "platform/secret_store_libsecret.h"
#include "shell/app_windows.h"
#include "text/ai_status.h"

namespace selvane::app {
namespace {

// The one sound-server connection of the program: the capture thread records
// through it and the settings page's device list reads its cached view.
std::shared_ptr<AudioHost>& audio_host() {
  static std::shared_ptr<AudioHost> host;
  return host;
}

}  // namespace

StartupHooks program_hooks() {
  static platform::LibsecretStore secrets;
  static commands::CommandBodies bodies = [] {
    commands::CommandBodies b;
    b.open_guide = [](App app) { return open_guide(app); };
    b.list_audio_devices = [] {
      auto host = audio_host();
      return host ? list_audio_devices(*host) : std::vector<std::string>{};
    };
    b.set_input_device = [](AppState& state, std::optional<std::string> name,
                            const commands::SettingsSaver& save) {
      return set_input_device(state, std::move(name), save);
    };
    b.model_status = [](AppState& state) { return engine::model_status(state); };
    b.set_engine = [](App app, std::string e) -> Result<commands::ModelStatus> {
      auto r = engine::set_engine(app, e);
      if (!r) return fail(r.error());
      return commands::ModelStatus(*r);
    };
    b.set_language = [](App app, std::string language) -> Result<commands::Availability> {
      auto r = engine::set_language(app, language);
      if (!r) return fail(r.error());
      return commands::Availability(*r);
    };
    b.set_whisper_fast = [](App app, bool fast) -> Result<commands::Availability> {
      auto r = engine::set_whisper_fast(app, fast);
      if (!r) return fail(r.error());
      return commands::Availability(*r);
    };
    b.set_groq_key = [](App app, std::string key) -> Result<commands::Availability> {
      auto r = engine::set_groq_key(app, key);
      if (!r) return fail(r.error());
      return commands::Availability(*r);
    };
    b.download_model = [](App app) { return download::download_model(app); };
    b.ai_status = [](AppState& state) -> commands::AiStatus { return text::ai_status(state); };
    return b;
  }();

  StartupHooks hooks;
  hooks.secrets = &secrets;
  hooks.bodies = &bodies;
  hooks.load_settings = [](const std::filesystem::path& data_dir) {
    return selvane::load_settings(data_dir, secrets);
  };
  hooks.spawn_audio_thread = [](const std::optional<std::string>& device) -> Result<AudioStart> {
    audio_host() = PulseAudioHost::create();
    auto started = spawn_audio_thread(audio_host(), device);
    if (!started) return fail(started.error());
    return AudioStart{started->tx, started->input_level};
  };
  hooks.preload_engine = [](const App& app) -> Result<void> { return engine::load_engine(app); };
  // Hotkeys: register_hotkey for the main and the mute slot.
  hooks.register_main_hotkey = [](const App&, const std::string&) -> Result<void> { return {}; };
  hooks.register_mute_hotkey = [](const App&, const std::string&) -> Result<void> { return {}; };
  hooks.handle_invoke = [](const App& app, commands::InvokeRequest request) {
    commands::handle_invoke(app, std::move(request));
  };
  return hooks;
}

}  // namespace selvane::app
