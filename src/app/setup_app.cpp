/*
 * Builds the running program in one pass: settings, capture thread, state and handle, services,
 * engine, tray, and the two hotkeys last. The caller's Running is filled on the way and later
 * steps read its handle, so the order matters. A missing data folder, a capture failure or a tray
 * failure ends setup with an error, while a failed preload or hotkey does not.
 */
#include "app/setup_app.h"

#include "app/hotkey_failure.h"
#include "app/tray_handlers.h"
#include "core/app_state.h"
#include "core/cloud_key_store.h"
#include "core/events.h"
#include "core/log.h"
#include "shell/autostart.h"

namespace selvane::app {
namespace {

// An empty hook skips the hotkey silently. A failed registration is logged and shown to the user,
// and start-up goes on without that hotkey.
void register_hotkey_or_report(const App& app, const StartupHooks::RegisterHotkey& hook,
                               const std::string& accelerator, std::string_view which) {
  if (!hook) return;
  auto registered = hook(app, accelerator);
  if (registered) return;
  log_hotkey_registration_failed(which, registered.error());
  emit_state(app, "error", registered.error() + " — rebind it in Settings");
}

}  // namespace

Result<void> setup_app(shell::Shell& shell, const StartupHooks& hooks, const shell::IconRgba& icon,
                       Running& running) {
  auto data_dir = shell.app_data_dir();
  if (!data_dir) return fail("app data dir: " + data_dir.error());
  if (hooks.clear_leftovers) hooks.clear_leftovers(*data_dir);

  Settings settings = hooks.load_settings ? hooks.load_settings(*data_dir) : Settings::defaults();
  // These values are copied out now because settings is moved into the state below.
  const std::string hotkey = settings.hotkey;
  const std::string mute_hotkey = settings.mute_hotkey;
  const bool autostart = settings.autostart;
  const std::optional<std::string> input_device = settings.input_device;

  // Without a capture hook both pointers stay null and setup goes on.
  AudioStart audio{nullptr, nullptr};
  if (hooks.spawn_audio_thread) {
    auto started = hooks.spawn_audio_thread(input_device);
    if (!started) return fail(started.error());
    audio = std::move(*started);
  }

  running.state = std::make_unique<AppState>(audio.sender, *data_dir, audio.level, std::move(settings));
  running.app.state = running.state.get();
  running.app.events = &shell;
  running.app.shell = &shell;
  running.app.secrets = hooks.secrets;
  running.app.cloud_key = hooks.cloud_key;
  running.app.autostart = &shell.autostart();
  running.app.bodies = hooks.bodies;
  // Comes before the callbacks below copy the handle: attaching sets its dictation pointer, which
  // an earlier copy would lack.
  if (hooks.attach_services) hooks.attach_services(running.app);
  const App& app = running.app;

  // The result is dropped on purpose: the program starts even when no engine could be loaded.
  if (hooks.preload_engine) (void)hooks.preload_engine(app);

  // Start-up's key read got no answer: read again until the store answers.
  if (hooks.cloud_key && !hooks.cloud_key->known() && hooks.adopt_cloud_key) {
    running.key_recheck = std::make_unique<CloudKeyRecheck>(
        *hooks.cloud_key, [app, adopt = hooks.adopt_cloud_key](std::optional<std::string> key) {
          adopt(app, std::move(key));
        });
  }

  (void)shell.autostart().set_enabled(autostart);

  // The bar never takes the focus from the application being dictated into.
  if (shell.window_exists("bar") && shell.native_handle("bar")) (void)shell.make_non_activating("bar");

  if (auto tray = shell.set_tray(tray_spec(app, icon)); !tray) return fail(tray.error());

  if (shell.window_exists("main"))
    shell.on_window_event("main", [app](shell::WindowEvent& event) { on_main_window_event(app, event); });

  register_hotkey_or_report(app, hooks.register_main_hotkey, hotkey, kShowHideHotkey);
  register_hotkey_or_report(app, hooks.register_mute_hotkey, mute_hotkey, kMuteHotkey);
  return {};
}

}  // namespace selvane::app
