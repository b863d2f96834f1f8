/*
 * Runs the loop of one recording. After a sleep, a pass asks the capture thread for the audio
 * buffered so far and, outside push-to-talk, scores its new frames for silence. The length of the
 * silence then decides whether to end the recording, hand a piece to its own job, decode a piece
 * here or fall through to a live caption, and the chosen step says whether the loop goes on. The
 * tracker counts from the start of the capture buffer, so a step that takes audio out and lets the
 * loop go on must reset it.
 */
#include "dictation/recording_worker.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio/audio_command.h"
#include "audio/resample.h"
#include "core/app_state.h"
#include "core/events.h"
#include "core/log.h"
#include "core/trim.h"
#include "dictation/dictation_mode.h"
#include "dictation/recording_control.h"
#include "dictation/services.h"
#include "dictation/silence_tracker.h"
#include "engine/engine.h"
#include "vad/trim_silence.h"

namespace selvane::dictation {
namespace {

using Millis = std::chrono::milliseconds;

std::string copy_language(AppState& state) {
  std::lock_guard lock(state.settings_lock);
  return state.settings.language;
}

long long whole_ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<Millis>(d).count();
}

float seconds_of(std::size_t samples) { return static_cast<float>(samples) / kSamplesPerSecond; }

// What a tick asks of the loop after it.
enum class Next { Tick, End };

class Worker {
 public:
  Worker(const App& app, std::uint64_t recording)
      : app_(app),
        state_(*app.state),
        sv_(services(app)),
        recording_(recording),
        cloud_silence_(sv_.cloud_silences.of(recording)),
        tracker_(sv_.make_detector) {
    {
      std::lock_guard lock(state_.settings_lock);
      auto_stop_secs_ = state_.settings.auto_stop_silence_secs;
    }
    mode_ = current_dictation_mode(state_);
    // Dates the last caption one tick back with a length of one tick, so the wait in partial() is
    // over from the start: 450 ms gone is not less than 450 ms.
    last_partial_end_ = sv_.now() - kWorkerTick;
    last_partial_duration_ = kWorkerTick;
  }

  void run() {
    while (tick() == Next::Tick) {
    }
  }

 private:
  Next tick() {
    sv_.sleep(kWorkerTick);
    if (!recording_goes_on()) return Next::End;
    if (!state_.audio_tx) return Next::End;
    auto snapshot = request_snapshot(*state_.audio_tx);
    if (!snapshot.sent) return Next::End;
    std::optional<SnapshotReply> answer = snapshot.reply.recv();
    // An answer without audio ends only this pass; a command that could not be sent ends the
    // worker.
    if (!answer || !*answer) return Next::Tick;
    const std::vector<float> mono = to_mono_16k(**answer);

    float silence = 0.0f;
    if (mode_ != DictationMode::PushToTalk) {
      tracker_.scan(mono);
      silence = tracker_.silence_secs();
    }

    // A setting of zero turns off both the auto-stop and the continuous flush. close_segment()
    // clears heard_speech through the reset, so segment_closed_ keeps the auto-stop possible when
    // only silence follows a closed segment.
    if (auto_stop_secs_ > 0.0f && silence >= auto_stop_secs_ && (tracker_.heard_speech() || segment_closed_)) {
      if (mode_ == DictationMode::Toggle) {
        logf("auto-stop after {:.1f}s silence", silence);
        stop_and_transcribe(app_);
        return Next::End;
      }
      if (mode_ == DictationMode::Continuous) return flush(silence);
    }

    // 48000 samples are 3 s at 16 kHz. This comes after the auto-stop test, so with a configured
    // pause of 0.7 s or less the stop wins.
    if (mode_ == DictationMode::Toggle && silence >= kSegmentPauseSecs && tracker_.heard_speech() &&
        mono.size() >= kSegmentMinBuffered)
      return close_segment();

    return partial(mono);
  }

  // is_recording alone is not enough: a stop and a new start within one
  // tick leave it set, and this worker would go on with the new recording
  // beside that recording's own worker.
  bool recording_goes_on() {
    return state_.is_recording.load() && sv_.paste_order.current_recording() == recording_;
  }

  Next flush(float silence) {
    logf("continuous: flush after {:.1f}s pause", silence);
    sv_.speech_taken.mark(recording_);
    std::optional<FlushRequest> request = request_flush(app_, recording_);
    // A stop came first and took this audio with it.
    if (!request) return Next::End;
    if (request->take.sent) {
      log_line("continuous flush -> transcribe segment");
      spawn_transcription_job(app_, std::move(request->take.reply), false, request->ticket);
    }
    // Without the reset the same pause would flush again on the next tick, and the old scan
    // position would skip the start of the new audio.
    tracker_.reset();
    emit_partial(app_, "Listening…");
    return Next::Tick;
  }

  Next close_segment() {
    const std::string language = copy_language(state_);
    const auto started = sv_.now();
    std::string text;
    std::optional<std::size_t> decoded_samples;
    {
      std::unique_lock engine(state_.engine_lock);
      if (!state_.loaded_engine) return Next::End;
      sv_.speech_taken.mark(recording_);
      auto take = request_take_segment(*state_.audio_tx);
      if (!take.sent) return Next::End;
      std::optional<CaptureReply> reply = take.reply.recv();
      if (reply && *reply) {
        std::vector<float> trimmed = trim_silence(to_mono_16k(**reply), sv_.make_detector);
        // Under 8000 samples (0.5 s) after the trim, nothing is decoded; decoded_samples stays
        // empty and no close is logged.
        if (trimmed.size() >= kSegmentMinTrimmed) {
          auto decoded = sv_.transcribe(*state_.loaded_engine, trimmed, language, *cloud_silence_);
          if (decoded) text = std::move(*decoded);
          if (!text.empty()) {
            std::lock_guard segments(state_.closed_segments_lock);
            state_.closed_segments.push_back(text);
          }
          decoded_samples = trimmed.size();
        }
      }
    }
    if (decoded_samples) {
      logf("segment closed: {:.1f}s decoded in {} ms", seconds_of(*decoded_samples), whole_ms(sv_.now() - started));
      if (!text.empty()) emit_partial(app_, trim_white_space(text));
    }
    tracker_.reset();
    segment_closed_ = true;
    return Next::Tick;
  }

  Next partial(const std::vector<float>& mono) {
    const std::size_t n = mono.size();
    if (n < kPartialMinBuffered) return Next::Tick;
    // The gap after a decode is at least as long as the decode: after one of 1200 ms, the next
    // waits 1200 ms from its end. Slow engines thus get fewer captions.
    if (sv_.now() - last_partial_end_ < last_partial_duration_) return Next::Tick;
    {
      std::lock_guard engine(state_.engine_lock);
      // Captions are never made with the cloud engine.
      if (state_.loaded_engine && std::holds_alternative<Engine::Groq>(state_.loaded_engine->kind()))
        return Next::Tick;
    }
    // At most the last 6 s are decoded: with 100000 samples buffered, the tail starts at sample
    // 4000.
    const std::size_t tail_len = std::min(n, kPartialMaxTail);
    std::span<const float> tail(mono.data() + (n - tail_len), tail_len);
    if (!recording_goes_on()) return Next::End;

    const std::string language = copy_language(state_);
    const auto started = sv_.now();
    std::string text;
    {
      std::lock_guard engine(state_.engine_lock);
      // The lock was released after the engine-kind check, so the engine may be gone by now.
      if (!state_.loaded_engine) return Next::End;
      auto decoded = sv_.transcribe(*state_.loaded_engine, tail, language, *cloud_silence_);
      if (decoded) text = std::move(*decoded);
    }
    const auto ended = sv_.now();
    last_partial_duration_ = ended - started;
    last_partial_end_ = ended;
    if (last_partial_duration_ > kSlowPartial)
      logf("slow partial decode: {} ms for {:.1f}s tail", whole_ms(last_partial_duration_), seconds_of(tail_len));
    // The decode may have outlasted the recording; its text must not then replace what the bar
    // shows for the stop or a newer recording.
    if (recording_goes_on() && !text.empty()) {
      emit_partial(app_, trim_white_space(text));
      emit_state(app_, "listening", "listening…");
    }
    return Next::Tick;
  }

  const App& app_;
  AppState& state_;
  Services& sv_;
  const std::uint64_t recording_;
  // Members are initialised in declaration order: this one and the tracker use sv_, so it must
  // stay above them.
  const std::shared_ptr<engine::CloudSilence> cloud_silence_;
  SilenceTracker tracker_;
  float auto_stop_secs_ = 0.0f;
  DictationMode mode_ = DictationMode::Toggle;
  bool segment_closed_ = false;
  TimePoint last_partial_end_;
  std::chrono::steady_clock::duration last_partial_duration_{};
};

}  // namespace

void run_recording_worker(const App& app, std::uint64_t recording) { Worker(app, recording).run(); }

}  // namespace selvane::dictation
