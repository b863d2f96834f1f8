#include "dictation/recording_control.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "core/cloud_key_store.h"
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

std::string broken_install_text(std::string_view detector_error) {
  return fmt::format("installation broken: {} — reinstall Selvane", detector_error);
}

void start_recording(const App& app) {
  AppState& state = *app.state;
  Services& sv = services(app);
  // A cloud key that start-up could not read may be needed soon: read it now.
  if (app.cloud_key && !app.cloud_key->known()) app.cloud_key->want_key();
  // Without a voice detector there is no silence tracking and no trim: a
  // recording could never end by itself nor be transcribed.
  if (!sv.make_detector) {
    const std::string text = broken_install_text(sv.detector_error);
    logf("recording not started: {}", text);
    emit_state(app, "error", text);
    return;
  }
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
  sv.text_left_on_clipboard.begin_recording(recording);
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
  std::optional<PasteOrder::Ticket> ticket;
  std::optional<ReplyReceiver<CaptureReply>> reply;
  {
    // Only stops clear is_recording, one at a time, so the stop that sees it
    // set is the one that ends the recording, and only that one sets busy.
    // A flush request (request_flush) takes the same lock, so it either goes
    // out before this Stop or finds the recording over.
    std::lock_guard stopping(sv.stop_lock);
    if (!state.is_recording.load()) return;
    state.busy.store(true);
    (void)state.is_recording.exchange(false);
    log_line("stop -> transcribe");
    emit_mode(app, "muted");
    ticket = sv.paste_order.take(sv.paste_order.current_recording());
    reply = state.audio_tx ? request_stop(*state.audio_tx).reply : make_reply_channel<CaptureReply>().second;
  }
  spawn_transcription_job(app, std::move(*reply), true, *ticket);
}

std::optional<FlushRequest> request_flush(const App& app, std::uint64_t recording) {
  AppState& state = *app.state;
  Services& sv = services(app);
  std::lock_guard stopping(sv.stop_lock);
  if (!state.is_recording.load() || sv.paste_order.current_recording() != recording) return std::nullopt;
  const PasteOrder::Ticket ticket = sv.paste_order.take(recording);
  FlushRequest request{state.audio_tx ? request_take_segment(*state.audio_tx)
                                      : AudioRequest<CaptureReply>{false, make_reply_channel<CaptureReply>().second},
                       ticket};
  if (!request.take.sent) sv.paste_order.give_up(ticket);
  return request;
}

void spawn_transcription_job(const App& app, ReplyReceiver<CaptureReply> reply, bool ends_recording,
                             PasteOrder::Ticket ticket) {
  Services& sv = services(app);
  if (ends_recording) app.state->busy.store(true);
  emit_state(app, "transcribing", "");
  // std::function needs a copyable callable; the job itself is move-only.
  auto job = std::make_shared<TranscriptionJob>(TranscriptionJob{app, std::move(reply), ends_recording, ticket});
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
