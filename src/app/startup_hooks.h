#pragma once
// The steps of start-up that other areas provide: clearing leftovers of
// killed runs, reading the settings, the capture thread, the engine preload,
// the two global hotkeys and the page-command dispatcher.
// integration_hooks.cpp fills them for the program; tests fill them with
// fakes. Every hook runs on the main thread during setup_app (handle_invoke:
// on the main thread for each page call; before_exit: as the program ends).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/invoke_request.h"
#include "core/app.h"
#include "core/level_cell.h"
#include "core/result.h"
#include "core/settings.h"

namespace selvane {
class AudioSender;
class CloudKeyStore;
class SecretStore;
namespace commands {
struct CommandBodies;
}
}  // namespace selvane

namespace selvane::app {

struct AudioStart {
  std::shared_ptr<AudioSender> sender;
  std::shared_ptr<LevelCell> level;
};

struct StartupHooks {
  // The cloud key's store and the other areas' command bodies, handed to
  // the application handle (both live for the whole process).
  SecretStore* secrets = nullptr;
  const commands::CommandBodies* bodies = nullptr;
  // The same store as `secrets`, knowing whether start-up's key read
  // answered (core/cloud_key_store.h); null where it always does. When the
  // read did not answer, the key is read again in the background and a key
  // found goes to adopt_cloud_key (on the recheck's thread).
  CloudKeyStore* cloud_key = nullptr;
  std::function<void(const App& app, std::optional<std::string> key)> adopt_cloud_key;
  // Clears what killed runs left in the program's folders. Returns at once:
  // only a model that a download had set aside is put back before it
  // returns (the engine loads after it); the removals run on a thread of
  // their own.
  std::function<void(const std::filesystem::path& data_dir)> clear_leftovers;
  // settings.json from the data directory; the defaults when it is missing
  // or unreadable. Never fails.
  std::function<Settings(const std::filesystem::path& data_dir)> load_settings;
  // Starts the long-lived capture thread on the chosen input device.
  std::function<Result<AudioStart>(const std::optional<std::string>& device)> spawn_audio_thread;
  // Attaches the desktop services (hotkeys, paste, foreground window, voice
  // detector) to the application handle, which lives as long as the program.
  std::function<void(App& app)> attach_services;
  // Loads the effective engine; its error is the caller's to drop.
  std::function<Result<void>(const App& app)> preload_engine;
  // Registers the show/hide hotkey and the dictation hotkey.
  using RegisterHotkey = std::function<Result<void>(const App& app, const std::string& accelerator)>;
  RegisterHotkey register_main_hotkey;
  RegisterHotkey register_mute_hotkey;
  // The page-command dispatcher.
  std::function<void(const App& app, shell::InvokeRequest request)> handle_invoke;
  // Runs on the main thread once the event loop has ended, right before the
  // process exits (tray Quit, SIGTERM, SIGINT); may block for about two
  // seconds (platform::X11Clipboard::kHandOverLimit).
  std::function<void()> before_exit;
};

// The program's own hooks (integration_hooks.cpp).
StartupHooks program_hooks();

}  // namespace selvane::app
