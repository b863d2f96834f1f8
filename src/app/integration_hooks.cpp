// Where start-up meets the other areas. Each hook below is the single place
// that calls into its area.
#include <filesystem>
#include <thread>

#include "app/leftover_sweep.h"
#include "app/restart_hotkeys.h"
#include "app/restart_pastes.h"
#include "app/startup_hooks.h"
#include "audio/capture_thread.h"
#include "audio/device_list.h"
#include "audio/pulse/pulse_audio_host.h"
#include "audio/set_input_device.h"
#include "commands/ai_status.h"
#include "commands/command_bodies.h"
#include "commands/dispatcher.h"
#include "core/app_state.h"
#include "core/cloud_key_store.h"
#include "dictation/dictation_wiring.h"
#include "dictation/hotkeys.h"
#include "dictation/services.h"
#include "download/model_download.h"
#include "engine/engine_loading.h"
#include "core/log.h"
#include "platform/bounded_secret_store.h"
#include "platform/paste_queue.h"
#include "platform/secret_store_libsecret.h"
#include "platform/x11/clipboard_at_exit.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_foreground_window.h"
#include "platform/x11/x11_global_shortcuts.h"
#include "platform/x11/xtest_key_injector.h"
#include "shell/restart_target.h"
#include "shell/shell.h"
#include "vad/silero_detector.h"
#include "shell/app_windows.h"
#include "update/updater.h"

namespace selvane::app {
namespace {

// The one sound-server connection of the program: the capture thread records
// through it and the settings page's device list reads its cached view.
std::shared_ptr<AudioHost>& audio_host() {
  static std::shared_ptr<AudioHost> host;
  return host;
}

std::unique_ptr<platform::X11Clipboard>& program_clipboard() {
  static std::unique_ptr<platform::X11Clipboard> clipboard;
  return clipboard;
}

std::unique_ptr<platform::PasteQueue>& program_paste_queue() {
  static std::unique_ptr<platform::PasteQueue> queue;
  return queue;
}

// The keys of every paste. The program ends with _exit, so its destructor
// never runs: each way out lets go of the keys pressed for the person itself.
platform::XTestKeyInjector& program_keys() {
  static platform::XTestKeyInjector keys;
  return keys;
}

// The clipboard keeper beside the program, wherever that was started from.
std::filesystem::path& clipboard_keeper() {
  static std::filesystem::path keeper;
  return keeper;
}

// The text we own on the clipboard (a paste's restored text, or text left
// there for the user) would go with the process: the clipboard manager, if
// one runs, keeps it, and where none takes it, our clipboard keeper does. A
// paste under way first puts the user's text back.
void keep_clipboard_past_us(platform::PasteQueue::ThenPastes then) {
  if (!program_clipboard() || !program_paste_queue()) return;
  const auto deadline = platform::X11Clipboard::Clock::now() + platform::X11Clipboard::kHandOverLimit;
  auto left =
      platform::hand_clipboard_over(*program_paste_queue(), *program_clipboard(), deadline, then, clipboard_keeper());
  if (auto note = platform::hand_over_note(left.hand_over); !note.empty()) log_line(note);
  if (left.keeping)
    if (auto note = platform::keeping_note(*left.keeping); !note.empty()) log_line(note);
}

// The X11 facilities behind hotkeys and pasting, and the voice detector. A
// facility that cannot start is logged; the features that need it then
// answer with their own error texts and everything else goes on.
void attach_desktop_services(App& app) {
  static dictation::Services services;
  static std::unique_ptr<platform::GlobalShortcuts> shortcuts;
  static std::unique_ptr<platform::X11ForegroundWindows> foreground;

  app.dictation = &services;
  shell::Shell* shell = app.shell;
  StartShortcuts start_shortcuts = [&app, shell]() -> Result<std::unique_ptr<platform::GlobalShortcuts>> {
    auto started = platform::X11GlobalShortcuts::start(
        dictation::make_shortcut_handler(&app), [shell](std::function<void()> work) { shell->post(std::move(work)); });
    if (!started) return fail(started.error());
    return std::unique_ptr<platform::GlobalShortcuts>(std::move(*started));
  };
  if (auto started = start_shortcuts()) {
    shortcuts = std::move(*started);
    services.shortcuts = shortcuts.get();
    // A restarted program grabs the same keys: let go of them first, and
    // take them back when the restart fails.
    let_go_of_hotkeys_for_restart(app, shortcuts, std::move(start_shortcuts));
  } else {
    logf("global shortcuts unavailable: {}", started.error());
  }
  // Keys an earlier run, or another program, left down on the XTest device
  // would swallow our own presses of them.
  std::thread([] { platform::let_go_of_left_over_keys(); }).detach();
  if (auto cb = platform::X11Clipboard::start(); cb) {
    program_clipboard() = std::move(*cb);
    program_paste_queue() = std::make_unique<platform::PasteQueue>(*program_clipboard(), program_keys());
    // Found at start: by the time the program ends its file may be gone.
    std::error_code unknown;
    if (auto program = std::filesystem::read_symlink("/proc/self/exe", unknown); !unknown)
      clipboard_keeper() = program.parent_path() / platform::kClipboardKeeperName;
    services.paster = program_paste_queue().get();
    // Keys pressed again for the person would stay down with nobody left
    // to let go of them once the process is replaced.
    hold_pastes_through_restart(*program_paste_queue(), [](platform::PasteQueue::ThenPastes then) {
      keep_clipboard_past_us(then);
      program_keys().let_go_of_all();
    });
  } else {
    logf("clipboard unavailable: {}", cb.error());
  }
  if (auto fg = platform::X11ForegroundWindows::open(); fg) {
    foreground = std::move(*fg);
    services.foreground = foreground.get();
  } else {
    logf("foreground window query unavailable: {}", fg.error());
  }
  if (auto detector = load_voice_detector(std::nullopt); detector) {
    services.make_detector = std::move(*detector);
  } else {
    // Recordings are refused with this text (dictation::start_recording).
    logf("voice detector unavailable: {}", detector.error());
    services.detector_error = detector.error();
  }
}

}  // namespace

StartupHooks program_hooks() {
  // Every key-store call is bounded in time: a keyring that does not answer
  // never holds start-up or the settings lock for more than a few seconds.
  static platform::BoundedSecretStore bounded(std::make_shared<platform::LibsecretStore>());
  // A read that got no answer leaves the key unknown: saves then leave the
  // stored key alone until it is read again or the user sets one.
  static CloudKeyStore secrets(bounded);
  static commands::CommandBodies bodies = [] {
    commands::CommandBodies b;
    b.open_guide = [](App app) { return open_guide(app); };
    b.list_audio_devices = [] {
      auto host = audio_host();
      return host ? list_audio_devices(*host) : std::vector<std::string>{};
    };
    b.set_input_device = [](AppState& state, std::optional<std::string> name,
                            const SettingsSaver& save) {
      return set_input_device(state, std::move(name), save);
    };
    b.model_status = [](AppState& state) { return engine::model_status(state); };
    b.set_engine = [](App app, std::string e) { return engine::set_engine(app, e); };
    b.set_language = [](App app, std::string language) { return engine::set_language(app, language); };
    b.set_whisper_fast = [](App app, bool fast) { return engine::set_whisper_fast(app, fast); };
    b.set_groq_key = [](App app, std::string key) { return engine::set_groq_key(app, key); };
    b.download_model = [](App app) { return download::download_model(app); };
    b.ai_status = [](AppState& state) { return commands::ai_status(state); };
    dictation::add_command_bodies(b);
    return b;
  }();

  StartupHooks hooks;
  hooks.secrets = &secrets;
  hooks.cloud_key = &secrets;
  hooks.adopt_cloud_key = [](const App& app, std::optional<std::string> key) {
    engine::adopt_stored_key(app, std::move(key));
  };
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
  hooks.attach_services = attach_desktop_services;
  hooks.clear_leftovers = [](const std::filesystem::path& data_dir) {
    restore_set_aside_model(data_dir);
    LeftoverPlaces places{data_dir, update::program_updater_options().download_dir};
    std::thread([places = std::move(places)] { (void)remove_leftovers(places); }).detach();
  };
  hooks.preload_engine = [](const App& app) -> Result<void> { return engine::load_engine(app); };
  hooks.register_main_hotkey = dictation::register_show_hotkey;
  hooks.register_mute_hotkey = dictation::register_dictation_hotkey;
  hooks.handle_invoke = [](const App& app, shell::InvokeRequest request) {
    commands::handle_invoke(app, std::move(request));
  };
  hooks.before_exit = [] {
    keep_clipboard_past_us(platform::PasteQueue::ThenPastes::Stop);
    // After the paste under way, which may press keys for the person.
    program_keys().let_go_of_all();
  };
  return hooks;
}

}  // namespace selvane::app
