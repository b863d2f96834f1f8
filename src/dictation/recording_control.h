#pragma once
// Starting and ending a recording, the transcription job threads and the
// level meter.
//
// start_recording: the main thread (key presses, bar buttons). Takes the
// engine lock only to test for an engine, so it waits while a decode holds
// it; then the closed_segments lock alone. Starts the worker and the level
// meter threads.
// stop_and_transcribe: any thread (main thread, the key-release thread of a
// push-to-talk release, the worker's auto-stop). Takes the services' stop
// lock briefly (no other lock is taken while it is held but the log's and
// the paste order's) and no AppState lock; never blocks otherwise.
// spawn_transcription_job: any thread; starts the job thread and returns.
// run_level_meter: the level meter thread's body.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audio/audio_command.h"
#include "core/app.h"
#include "dictation/paste_order.h"

namespace selvane::dictation {

inline constexpr auto kLevelPeriod = std::chrono::milliseconds(60);
inline constexpr float kLevelScale = 50.0f;

// The level the bar shows: level × 50, at most 1.0; not a number gives 1.0.
float bar_level(float input_level);

// Refuses with the state "error" when no voice detector could be loaded at
// start-up (broken_install_text) or no engine is held.
void start_recording(const App& app);

// The state text of a recording refused for want of a voice detector.
std::string broken_install_text(std::string_view detector_error);

// Ends the recording, if one runs, and starts its job. `busy` is set before
// `is_recording` is cleared, so a press that finds the recording over also
// finds the program busy, and no new recording can empty the capture
// buffer before the Stop has taken it. The job's paste ticket is drawn
// before the Stop is sent, under the stop lock (see request_flush).
void stop_and_transcribe(const App& app);

// A continuous-mode flush's TakeSegment, sent with its paste ticket.
struct FlushRequest {
  AudioRequest<CaptureReply> take;
  PasteOrder::Ticket ticket;
};

// Draws the next paste ticket of `recording` and sends TakeSegment, both
// under the stop lock, so the tickets of a recording follow the order in
// which the capture thread hands out its audio, and a stop's job (drawn
// the same way) comes after every flush whose audio came before its own.
// nullopt when that recording has already ended: its audio went with the
// Stop. A request that could not be sent has its ticket given up.
// The worker's thread; never blocks but for the stop lock.
std::optional<FlushRequest> request_flush(const App& app, std::uint64_t recording);

// A job for the capture thread's answer on `reply`. ends_recording: a stop
// (sets busy, which the job clears; allows the rewrite) or a
// continuous-mode flush. `ticket`: the job's place among the pastes of its
// recording, drawn before the command that `reply` answers was sent.
void spawn_transcription_job(const App& app, ReplyReceiver<CaptureReply> reply, bool ends_recording,
                             PasteOrder::Ticket ticket);

void run_level_meter(const App& app, std::uint64_t recording);

}  // namespace selvane::dictation
