#include "audio/pulse/pulse_audio_host.h"

#include <fmt/format.h>


#include "audio/pulse/pulse_core.h"
#include "audio/pulse/pulse_stream.h"

namespace selvane {

using pulse::Core;
using pulse::LoopLock;

namespace {

struct WakeAt {
  pa_threaded_mainloop* loop;
  bool* timed_out;
};

void on_wake(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* wake = static_cast<WakeAt*>(userdata);
  *wake->timed_out = true;
  pa_threaded_mainloop_signal(wake->loop, 0);
}

// The first connection attempt has an outcome: a view, or a failure (a retry
// is then pending).
bool settled(Core& core) {
  {
    std::lock_guard guard(core.view_lock);
    if (core.have_view) return true;
  }
  return !core.context || core.retry;
}

// With the loop lock held: waits until the connection attempt under way has
// an outcome, no longer than the limit. A timer wakes the wait at the limit.
void wait_settled(Core& core, pa_usec_t limit) {
  bool timed_out = false;
  WakeAt wake{core.loop, &timed_out};
  struct timeval when {};
  pa_timeval_add(pa_gettimeofday(&when), limit);
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(core.loop);
  pa_time_event* alarm = api->time_new(api, &when, on_wake, &wake);
  while (!timed_out && !settled(core)) pa_threaded_mainloop_wait(core.loop);
  if (alarm) api->time_free(alarm);
}

constexpr pa_usec_t kConnectWait = 2 * PA_USEC_PER_SEC;

}  // namespace

std::shared_ptr<PulseAudioHost> PulseAudioHost::create() {
  auto core = std::make_shared<Core>();
  if (!core->loop) return std::shared_ptr<PulseAudioHost>(new PulseAudioHost(std::move(core)));
  pa_threaded_mainloop_set_name(core->loop, "selvane-pulse");
  if (pa_threaded_mainloop_start(core->loop) < 0) {
    std::lock_guard guard(core->view_lock);
    core->error = "cannot start the sound server connection";
    return std::shared_ptr<PulseAudioHost>(new PulseAudioHost(std::move(core)));
  }
  core->running = true;
  {
    LoopLock lock(core->loop);
    core->connect();
    // Wait for the first view or a failure: after that the view fills in on
    // its own.
    wait_settled(*core, kConnectWait);
  }
  return std::shared_ptr<PulseAudioHost>(new PulseAudioHost(std::move(core)));
}

PulseAudioHost::~PulseAudioHost() = default;

void PulseAudioHost::reconnect() {
  if (!core_->running) return;
  LoopLock lock(core_->loop);
  if (!core_->reconnect()) return;
  wait_settled(*core_, kConnectWait);
}

Result<std::vector<InputDevice>> PulseAudioHost::input_devices() {
  std::lock_guard guard(core_->view_lock);
  if (!core_->have_view) return fail(core_->error);
  std::vector<InputDevice> out;
  out.reserve(core_->sources.size());
  for (const auto& s : core_->sources) out.push_back(InputDevice{s.name});
  return out;
}

Result<std::string> PulseAudioHost::device_name(const InputDevice& device) {
  auto source = core_->find(device.id);
  if (!source) return fail("no such source");
  return source->description;
}

std::optional<InputDevice> PulseAudioHost::default_input_device() {
  std::lock_guard guard(core_->view_lock);
  if (!core_->have_view || core_->default_source.empty()) return std::nullopt;
  for (const auto& s : core_->sources) {
    if (s.name == core_->default_source) return InputDevice{s.name};
  }
  return std::nullopt;  // the default is a monitor or not known yet
}

Result<InputConfig> PulseAudioHost::default_input_config(const InputDevice& device) {
  auto source = core_->find(device.id);
  if (!source) return fail("no such source");
  // The server converts to whatever we ask for; float is what we keep.
  return InputConfig{source->spec.channels, source->spec.rate, SampleFormat::F32};
}

Result<std::unique_ptr<InputStream>> PulseAudioHost::build_input_stream(const InputDevice& device,
                                                                        std::uint16_t channels,
                                                                        std::uint32_t sample_rate,
                                                                        SampleFormat format,
                                                                        StreamCallbacks callbacks) {
  if (format != SampleFormat::F32) {
    return fail(fmt::format("unsupported sample format: {}", sample_format_name(format)));
  }
  auto source = core_->find(device.id);
  if (!source) return fail("no such source");
  return pulse::PulseStream::open(core_, *source, channels, sample_rate, std::move(callbacks));
}

}  // namespace selvane
