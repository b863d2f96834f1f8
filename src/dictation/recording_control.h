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
// lock briefly and no AppState lock; never blocks otherwise.
// spawn_transcription_job: any thread; starts the job thread and returns.
// run_level_meter: the level meter thread's body.
#include <cstdint>

#include "audio/audio_command.h"
#include "core/app.h"

namespace selvane::dictation {

inline constexpr auto kLevelPeriod = std::chrono::milliseconds(60);
inline constexpr float kLevelScale = 50.0f;

// The level the bar shows: level × 50, at most 1.0; not a number gives 1.0.
float bar_level(float input_level);

void start_recording(const App& app);

// Ends the recording, if one runs, and starts its job. Mended fault: `busy`
// is set before `is_recording` is cleared, so a press that finds the
// recording over also finds the program busy, and no new recording can
// empty the capture buffer before the Stop has taken it.
void stop_and_transcribe(const App& app);

// A job for the capture thread's answer on `reply`. ends_recording: a stop
// (sets busy, which the job clears; allows the rewrite) or a
// continuous-mode flush. The job belongs to the current recording.
void spawn_transcription_job(const App& app, ReplyReceiver<CaptureReply> reply, bool ends_recording);
// The same for the recording with that id (the worker's flushes name the
// recording they were taken from).
void spawn_transcription_job_for(const App& app, ReplyReceiver<CaptureReply> reply, bool ends_recording,
                                 std::uint64_t recording);

void run_level_meter(const App& app, std::uint64_t recording);

}  // namespace selvane::dictation
