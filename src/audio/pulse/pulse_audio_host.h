#pragma once
// The AudioHost over PulseAudio (which PipeWire also serves), through
// libpulse's threaded main loop.
//
// Devices are the server's sources in its own order, monitor sources left
// out, named by their description. The list, the default source and each
// source's format come from a view that the host keeps up to date through a
// server subscription, so asking for them never waits for the server (the
// settings page asks every 2 s). When the server goes away the host tries
// again every 2 s.
//
// Streams ask for 32-bit float samples at the source's own rate and channel
// count, with a capture fragment of about 20 ms; the server converts. A
// stream stays on its source: if the source disappears the stream reports an
// error instead of moving to another one.
//
// Threads: every method may be called from any thread but the host's own
// (the main loop thread, where stream callbacks run). build_input_stream and
// InputStream::play wait for the server under the main loop lock; the other
// methods take only the view's mutex.
#include <memory>

#include "audio/audio_host.h"

namespace selvane {

namespace pulse {
struct Core;
}

class PulseAudioHost : public AudioHost {
 public:
  // Starts the main loop and connects; waits at most about 2 s for the first
  // device list. A host that could not connect yet keeps trying.
  static std::shared_ptr<PulseAudioHost> create();
  ~PulseAudioHost() override;

  Result<std::vector<InputDevice>> input_devices() override;
  Result<std::string> device_name(const InputDevice& device) override;
  std::optional<InputDevice> default_input_device() override;
  Result<InputConfig> default_input_config(const InputDevice& device) override;
  // Connects at once when the context is gone or failed (the server
  // restarted) instead of at the next 2 s retry, and waits up to 2 s for the
  // device list; does nothing while connected. Takes the main loop lock.
  void reconnect() override;
  Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device, std::uint16_t channels,
                                                          std::uint32_t sample_rate, SampleFormat format,
                                                          StreamCallbacks callbacks) override;

 private:
  explicit PulseAudioHost(std::shared_ptr<pulse::Core> core) : core_(std::move(core)) {}
  std::shared_ptr<pulse::Core> core_;
};

}  // namespace selvane
