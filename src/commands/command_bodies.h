#pragma once
// The page-command bodies that live in other areas, and the records some of
// them answer with. Start-up fills one CommandBodies with one line per body
// and points App::bodies at it:
//
//   static commands::CommandBodies bodies;
//   bodies.set_engine = engine::set_engine;
//   bodies.ai_status = [](AppState& s) { return ai_status(s); };
//   ...
//   app.bodies = &bodies;
//
// The dispatcher binds the page's arguments first and calls the body with
// them already typed, in the order given here. Start-up fills every member;
// one left empty (a test fills only what it needs) answers
// "<command> is not available yet".
//
// Threads: the dispatcher calls every body on the thread that delivered the
// page call (the shell's main thread), except download_model and ai_status,
// which it calls on a thread of their own each, and the five engine bodies
// (model_status, set_engine, set_language, set_whisper_fast, set_groq_key),
// which it calls one at a time, in call order, on a thread of their own:
// they load models and wait on the engine lock. Bodies take the AppState's
// locks they need themselves. The struct is filled before the first page call and
// never changed afterwards, so reading it needs no lock.
//
// A body that takes App reaches the AppState as *app.state and saves
// settings.json with save_settings(..., *app.secrets).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/result.h"
#include "core/settings.h"
#include "engine/model_status.h"

namespace selvane {
class AppState;
}

namespace selvane::commands {

// Reply of model_status and set_engine:
// {"effective":…,"engine":…,"exists":…,"loaded":…}.
using engine::ModelStatus;
// Reply of set_language, set_whisper_fast and set_groq_key: {"exists":…}.
using engine::Availability;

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
  std::function<Result<>(AppState&, std::optional<std::string> name, const SettingsSaver&)> set_input_device;
  std::function<Result<>(App, std::string hotkey)> set_hotkey;
  std::function<Result<>(App, std::string hotkey)> set_mute_hotkey;
  std::function<void(App)> suspend_shortcuts;
  std::function<void(App)> resume_shortcuts;
  std::function<void(App)> bar_mute;
  std::function<void(App)> bar_close;
  std::function<void(App)> bar_insert_last;

  // Speech engines and models.
  std::function<ModelStatus(AppState&)> model_status;
  std::function<Result<ModelStatus>(App, std::string engine)> set_engine;
  std::function<Result<Availability>(App, std::string language)> set_language;
  std::function<Result<Availability>(App, bool fast)> set_whisper_fast;
  std::function<Result<Availability>(App, std::string key)> set_groq_key;
  // Runs on a thread of its own and may take minutes; the text on success
  // is "downloaded" or "already downloaded".
  std::function<Result<std::string>(App)> download_model;

  // Text clean-up and AI formatting. Runs on a thread of its own (it waits
  // up to about 2 s for the local chat server).
  std::function<AiStatus(AppState&)> ai_status;
};

}  // namespace selvane::commands
