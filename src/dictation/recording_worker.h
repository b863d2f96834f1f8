#pragma once
// The recording worker: one thread per recording that, every 450 ms,
// watches the captured audio for silence, stops a toggle recording after
// the configured pause, flushes continuous-mode segments to jobs of their
// own, closes and decodes toggle-mode segments during short pauses, and
// sends live captions to the bar.
//
// Thread: its own, started by start_recording; ends by itself once
// is_recording is clear or a later recording has started. Locks, never held across the sleep: the settings
// lock (values at the start, the language before each decode), the engine
// lock (the engine-kind check, each decode) and, only while holding the
// engine lock, closed_segments. Waits on the capture thread's replies.
//
// For a segment close the worker takes the engine lock before it asks the
// capture thread for the segment and keeps it until the segment's text is
// stored, so a job whose Stop follows the segment always finds the text
// after its barrier. A continuous-mode flush asks through request_flush
// (recording_control.h), which takes the stop lock for a moment, so its
// paste comes before that of a Stop sent after it. Before either takes
// speech out of the buffer, the worker marks the recording (speech_taken.h),
// so the silence its jobs find after that is not decoded.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "core/app.h"

namespace selvane::dictation {

inline constexpr std::chrono::milliseconds kWorkerTick{450};
inline constexpr float kSegmentPauseSecs = 0.7f;
inline constexpr std::size_t kSegmentMinBuffered = 48000;
inline constexpr std::size_t kSegmentMinTrimmed = 8000;
inline constexpr std::size_t kPartialMinBuffered = 4000;
inline constexpr std::size_t kPartialMaxTail = 96000;
inline constexpr std::chrono::milliseconds kSlowPartial{900};

// `recording`: the id that start_recording gave this recording; its
// continuous-mode flushes are delivered in order under it.
void run_recording_worker(const App& app, std::uint64_t recording);

}  // namespace selvane::dictation
