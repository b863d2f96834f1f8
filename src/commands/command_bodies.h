#pragma once
// The page-command bodies that live in other areas, and the records some of
// them answer with. Start-up fills one CommandBodies with one line per body
// and points App::bodies at it:
//
//   static commands::CommandBodies bodies;
//   bodies.set_engine = engine::set_engine;
//   ...
//   app.bodies = &bodies;
//
// The dispatcher binds the page's arguments first and calls the body with
// them already typed, in the order given here. A member left empty answers
// "<command> is not available yet".
//
// Threads: the dispatcher calls every body on the thread that delivered the
// page call (the shell's main thread), except download_model and ai_status,
// which it calls on a thread of their own. Bodies take the AppState's locks
// they need themselves. The struct is filled before the first page call and
// never changed afterwards, so reading it needs no lock.
//
// A body that takes App reaches the AppState as *app.state (the dispatcher
// has checked it is set when the page's command takes the shared state).
// Bodies that save settings.json call save_settings with *app.secrets.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/result.h"

namespace selvane {
class AppState;
}

namespace selvane::commands {

// Reply of model_status and set_engine:
// {"effective":…,"engine":…,"exists":…,"loaded":…}.
struct ModelStatus {
  std::string engine;     // the stored engine setting, as stored
  std::string effective;  // the engine the settings select now
  bool exists = false;    // its model files are present / a cloud key is saved
  bool loaded = false;    // an engine is held in memory
  bool operator==(const ModelStatus&) const = default;
};

// Reply of ai_status: {"groq_key":…,"ollama":…}.
struct AiStatus {
  bool ollama = false;    // the local chat server answered in time
  bool groq_key = false;  // a cloud key is saved
  bool operator==(const AiStatus&) const = default;
};

struct CommandBodies {
  // Dictation core.
  std::function<Result<>(App)> open_guide;
  std::function<std::vector<std::string>()> list_audio_devices;
  std::function<Result<>(App, std::optional<std::string> name)> set_input_device;
  std::function<Result<>(App, std::string hotkey)> set_hotkey;
  std::function<Result<>(App, std::string hotkey)> set_mute_hotkey;
  std::function<void(App)> suspend_shortcuts;
  std::function<void(App)> resume_shortcuts;
  std::function<void(App)> bar_mute;
  std::function<void(App)> bar_close;
  std::function<void(App)> bar_insert_last;

  // Speech engines and models. The bool of set_language, set_whisper_fast
  // and set_groq_key is the reply's "exists": whether the new effective
  // engine is available.
  std::function<ModelStatus(AppState&)> model_status;
  std::function<Result<ModelStatus>(App, std::string engine)> set_engine;
  std::function<Result<bool>(App, std::string language)> set_language;
  std::function<Result<bool>(App, bool fast)> set_whisper_fast;
  std::function<Result<bool>(App, std::string key)> set_groq_key;
  // Runs on a thread of its own and may take minutes; the text on success
  // is "downloaded" or "already downloaded".
  std::function<Result<std::string>(App)> download_model;

  // Text clean-up and AI formatting. Runs on a thread of its own (it waits
  // up to about 2 s for the local chat server).
  std::function<AiStatus(AppState&)> ai_status;
};

}  // namespace selvane::commands
