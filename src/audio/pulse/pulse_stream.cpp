/*
 * Records from one source and hands the samples to the owner's callback as blocks of floats.
 * open() connects the stream paused and sleeps on the main loop until the server has set it up,
 * play() lets the data flow, and on_read then drains it on the loop thread. The loop lock guards
 * the shared state, and on_state and on_cork signal the loop to wake those waits. ready_ divides
 * the failures: before it is set open() returns them, afterwards they go to on_error.
 */
#include "audio/pulse/pulse_stream.h"

#include <cstdint>
#include <cstring>

namespace selvane::pulse {
namespace {

constexpr pa_usec_t kFragment = 20 * PA_USEC_PER_MSEC;

// Lives on the stack of play(), so the operation must not outlast that call. done tells an answer
// from none, ok tells success from refusal.
struct CorkResult {
  bool done = false;
  bool ok = false;
  pa_threaded_mainloop* loop = nullptr;
};

void on_cork(pa_stream*, int success, void* userdata) {
  auto* result = static_cast<CorkResult*>(userdata);
  result->done = true;
  result->ok = success != 0;
  pa_threaded_mainloop_signal(result->loop, 0);
}

}  // namespace

Result<std::unique_ptr<InputStream>> PulseStream::open(std::shared_ptr<Core> core, const Source& source,
                                                       std::uint16_t channels, std::uint32_t sample_rate,
                                                       StreamCallbacks callbacks) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, sample_rate, static_cast<std::uint8_t>(channels)};
  // The count is checked at its full 16 bits, because the spec holds it in 8: 258 channels would
  // become 2 there and look valid.
  if (channels == 0 || channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
    return fail("invalid sample specification");
  }
  // The source's own channel layout is kept when the counts agree; otherwise a default layout for
  // the requested count takes its place.
  pa_channel_map map = source.map;
  if (map.channels != channels) pa_channel_map_init_extend(&map, channels, PA_CHANNEL_MAP_DEFAULT);

  // Declared before the lock so that on a failed return the lock is released first and the
  // destructor then takes it afresh.
  std::unique_ptr<PulseStream> self(new PulseStream(core, std::move(callbacks)));
  LoopLock lock(core->loop);
  if (!core->context_ready()) return fail(core->context_error());
  self->stream_ = pa_stream_new(core->context, "Selvane microphone", &spec, &map);
  if (!self->stream_) return fail(core->context_error());
  pa_stream_set_state_callback(self->stream_, on_state, self.get());
  pa_stream_set_read_callback(self->stream_, on_read, self.get());

  pa_buffer_attr attr{};
  // The value -1 leaves a field to the server; for recording, fragsize is the one that is chosen
  // here.
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  // At 48000 Hz in stereo, 20 ms is 960 frames of 8 bytes, so 7680 bytes.
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragment, &spec));
  // Starting corked holds back samples until play().
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                              PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(self->stream_, source.name.c_str(), &attr, flags) < 0) {
    std::string error = core->context_error();
    self->release();
    return fail(error);
  }
  // The loop's signal is shared by all its waits, so a wake may concern something else and the
  // state is read again each time. Waiting gives up the lock, which lets the loop thread make
  // progress.
  for (;;) {
    pa_stream_state_t state = pa_stream_get_state(self->stream_);
    if (state == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(state)) {
      std::string error = core->context_error();
      self->release();
      return fail(error);
    }
    pa_threaded_mainloop_wait(core->loop);
  }
  self->ready_ = true;
  return std::unique_ptr<InputStream>(std::move(self));
}

// core_ is destroyed after this body, so the loop still exists when the lock is released.
PulseStream::~PulseStream() {
  LoopLock lock(core_->loop);
  release();
}

// Clearing stream_ makes a second call harmless: a failed open() releases once, then the
// destructor calls this again.
void PulseStream::release() {
  if (!stream_) return;
  // With the callbacks detached under the loop lock, none can run afterwards.
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
}

Result<> PulseStream::play() {
  LoopLock lock(core_->loop);
  if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return fail(core_->context_error());
  CorkResult result{false, false, core_->loop};
  pa_operation* op = pa_stream_cork(stream_, 0, on_cork, &result);
  if (!op) return fail(core_->context_error());
  // The operation can also end without calling on_cork, as when the connection is lost; ok is then
  // still false and play() fails.
  while (!result.done && pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
    pa_threaded_mainloop_wait(core_->loop);
  }
  pa_operation_cancel(op);  // no-op when done; keeps a late answer from touching `result`
  pa_operation_unref(op);
  if (!result.ok) return fail(core_->context_error());
  return {};
}

void PulseStream::on_state(pa_stream* stream, void* userdata) {
  auto* self = static_cast<PulseStream*>(userdata);
  pa_stream_state_t state = pa_stream_get_state(stream);
  if (self->ready_ && !PA_STREAM_IS_GOOD(state) && self->callbacks_.on_error) {
    self->ready_ = false;  // report once
    self->callbacks_.on_error(pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
  }
  pa_threaded_mainloop_signal(self->core_->loop, 0);
}

// The byte count is ignored and the buffer is read until it is empty, so several waiting fragments
// are delivered in one call.
void PulseStream::on_read(pa_stream* stream, std::size_t, void* userdata) {
  auto* self = static_cast<PulseStream*>(userdata);
  for (;;) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    // Nothing was peeked when bytes is 0, so nothing may be dropped either. A hole has a size but
    // no data and goes on to the drop.
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    if (data && self->callbacks_.on_f32) {
      const std::size_t count = bytes / sizeof(float);
      if (reinterpret_cast<std::uintptr_t>(data) % alignof(float) == 0) {
        // The span points into the server's buffer and is valid only until the drop below, so the
        // callback must use or copy the samples before it returns.
        self->callbacks_.on_f32(std::span<const float>(static_cast<const float*>(data), count));
      } else {
        // The buffer is kept between calls, so blocks of similar size soon need no new allocation
        // on the loop thread.
        self->unaligned_.resize(count);
        std::memcpy(self->unaligned_.data(), data, count * sizeof(float));
        self->callbacks_.on_f32(self->unaligned_);
      }
    }
    // A hole (no data) is dropped as well.
    pa_stream_drop(stream);
  }
}

}  // namespace selvane::pulse
