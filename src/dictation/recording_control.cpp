#include "dictation/recording_control.h"

#include <cmath>
#include <memory>
#include <mutex>

#include "core/app_state.h"
#include "core/events.h"
#include "core/log.h"
#include "dictation/recording_worker.h"
#include "dictation/services.h"
#include "dictation/transcription_job.h"

namespace selvane::dictation {

float bar_level(float input_level) {
  float value = input_level * kLevelScale;
  if (!(value <= 1.0f)) return 1.0f;  // also NaN
  return value;
}

void start_recording(const App& app) {
  AppState& state = *app.state;
  Services& sv = services(app);
  bool have_engine = false;
  {
    std::lock_guard engine(state.engine_lock);
    have_engine = state.loaded_engine != nullptr;
  }
  if (!have_engine) {
    emit_state(app, "error", "no model loaded — download it in the Selvane window");
    return;
  }
  {
    std::lock_guard segments(state.closed_segments_lock);
    state.closed_segments.clear();
  }
  const std::uint64_t recording = sv.paste_order.begin_recording();
  state.is_recording.store(true);
  if (state.audio_tx) (void)state.audio_tx->send(AudioCommand::Start{});
  emit_state(app, "recording", "listening…");
  emit_mode(app, "listening");
  log_line("unmute -> recording start");
  emit_partial(app, "Listening…");
  sv.spawn([app, recording] { run_recording_worker(app, recording); });
  sv.spawn([app, recording] { run_level_meter(app, recording); });
}

void stop_and_transcribe(const App& app) {
  AppState& state = *app.state;
  Services& sv = services(app);
  {
    // Only stops clear is_recording, one at a time, so the stop that sees it
    // set is the one that ends the recording, and only that one sets busy.
    std::lock_guard stopping(sv.stop_lock);
    if (!state.is_recording.load()) return;
    state.busy.store(true);
    (void)state.is_recording.exchange(false);
  }
  log_line("stop -> transcribe");
  emit_mode(app, "muted");
  ReplyReceiver<CaptureReply> reply = state.audio_tx ? request_stop(*state.audio_tx).reply
                                                     : make_reply_channel<CaptureReply>().second;
  spawn_transcription_job(app, std::move(reply), true);
}

void spawn_transcription_job(const App& app, ReplyReceiver<CaptureReply> reply, bool ends_recording) {
  spawn_transcription_job_for(app, std::move(reply), ends_recording,
                              services(app).paste_order.current_recording());
}

void spawn_transcription_job_for(const App& app, ReplyReceiver<CaptureReply> reply, bool ends_recording,
                                 std::uint64_t recording) {
  Services& sv = services(app);
  if (ends_recording) app.state->busy.store(true);
  emit_state(app, "transcribing", "");
  // std::function needs a copyable callable; the job itself is move-only.
  auto job = std::make_shared<TranscriptionJob>(
      TranscriptionJob{app, std::move(reply), ends_recording, sv.paste_order.take(recording)});
  sv.spawn([job] { run_transcription_job(std::move(*job)); });
}

void run_level_meter(const App& app, std::uint64_t recording) {
  AppState& state = *app.state;
  Services& sv = services(app);
  for (;;) {
    sv.sleep(kLevelPeriod);
    // A meter whose recording was followed by another within one tick ends
    // too, so the bar never gets two level streams.
    if (!state.is_recording.load() || sv.paste_order.current_recording() != recording) return;
    emit_level(app, bar_level(state.input_level->load()));
  }
}

}  // namespace selvane::dictation
