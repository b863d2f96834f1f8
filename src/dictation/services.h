#pragma once
// The services the dictation code needs beyond the AppState: the desktop
// facilities (global shortcuts, paste, foreground window), the voice
// detector factory, the engine and rewrite calls, a clock, a sleep and the
// way threads are started. Start-up makes one Services, fills the desktop
// pointers and points App::dictation at it; it lives until the process
// ends. Tests put fakes in every member.
//
// Threads: the members are set once before the first hotkey or page call
// and never changed afterwards, so reading them needs no lock; only
// `shortcuts` is replaced around a restart, on the main thread, which is
// the only thread that reads it (start-up and the hotkey commands). Each
// facility states its own thread rules; the function members may be called
// from any thread at once.
#include <chrono>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/result.h"
#include "dictation/cloud_silences.h"
#include "dictation/paste_order.h"
#include "dictation/text_left_on_clipboard.h"
#include "dictation/speech_taken.h"
#include "text/rewrite.h"
#include "vad/voice_detector.h"

namespace selvane {
class Engine;
namespace platform {
class GlobalShortcuts;
class Paster;
class ForegroundWindows;
}  // namespace platform
}  // namespace selvane

namespace selvane::dictation {

using TimePoint = std::chrono::steady_clock::time_point;
using Clock = std::function<TimePoint()>;
using Sleep = std::function<void(std::chrono::milliseconds)>;
// engine_transcribe's shape; called with the engine lock held, with the
// recording's record of a cloud service that did not answer.
using Transcribe = std::function<Result<std::string>(const Engine& engine, std::span<const float> samples,
                                                     std::string_view language, engine::CloudSilence& silence)>;
// rewrite_text's shape; blocks up to its time limit.
using Rewrite = std::function<Result<std::string>(const text::RewriteArgs& args)>;
// Starts `body` on a new detached thread. Fatal when no thread can be made.
using SpawnThread = std::function<void(std::function<void()> body)>;

// The real implementations, which the members below start with.
TimePoint steady_now();
void sleep_for(std::chrono::milliseconds duration);
Result<std::string> transcribe_with_engine(const Engine& engine, std::span<const float> samples,
                                           std::string_view language, engine::CloudSilence& silence);
Result<std::string> rewrite_with_chat_model(const text::RewriteArgs& args);
// A detached std::thread; a failure to create one logs "failed to spawn
// thread" and ends the process. An exception that escapes `body` is logged
// and ends only that thread.
void spawn_detached(std::function<void()> body);

struct Services {
  platform::GlobalShortcuts* shortcuts = nullptr;
  platform::Paster* paster = nullptr;
  platform::ForegroundWindows* foreground = nullptr;
  // Fresh voice detectors for the worker and the silence trim. Empty when
  // the detector's model could not be loaded at start-up; `detector_error`
  // then says why, and no recording starts.
  DetectorFactory make_detector;
  std::string detector_error;

  Transcribe transcribe = transcribe_with_engine;
  Rewrite rewrite = rewrite_with_chat_model;
  Clock now = steady_now;
  Sleep sleep = sleep_for;
  SpawnThread spawn = spawn_detached;

  // Orders the pastes of the jobs of one recording.
  PasteOrder paste_order;
  // The pieces of the last recording left on the clipboard, for the bar's ⏎.
  TextLeftOnClipboard text_left_on_clipboard;
  // Lets the decodes of one recording share what they learn of a cloud
  // service that does not answer.
  CloudSilences cloud_silences;
  // Whether a recording's speech already went to the engine, so that the
  // silence after it is not decoded.
  SpeechTaken speech_taken;
  // Serialises the stops, so that only the stop that ends a recording
  // touches `busy` (see stop_and_transcribe).
  std::mutex stop_lock;
};

// The services of the application handle; App::dictation must be set.
Services& services(const App& app);

}  // namespace selvane::dictation
