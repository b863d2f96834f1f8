#pragma once
// One PulseAudio record stream. Made and destroyed by the thread that owns
// it (never the main loop thread); its callbacks run on the main loop thread.
#include <pulse/pulseaudio.h>

#include <memory>
#include <vector>

#include "audio/audio_host.h"
#include "audio/pulse/pulse_core.h"

namespace selvane::pulse {

class PulseStream : public InputStream {
 public:
  // Connects a corked record stream to the source and waits until the server
  // has set it up.
  static Result<std::unique_ptr<InputStream>> open(std::shared_ptr<Core> core, const Source& source,
                                                   std::uint16_t channels, std::uint32_t sample_rate,
                                                   StreamCallbacks callbacks);
  ~PulseStream() override;
  // Uncorks the stream and waits for the server's answer.
  Result<> play() override;

 private:
  PulseStream(std::shared_ptr<Core> core, StreamCallbacks callbacks)
      : core_(std::move(core)), callbacks_(std::move(callbacks)) {}
  static void on_state(pa_stream* stream, void* userdata);
  static void on_read(pa_stream* stream, std::size_t bytes, void* userdata);
  void release();  // loop lock held

  std::shared_ptr<Core> core_;
  StreamCallbacks callbacks_;
  pa_stream* stream_ = nullptr;  // loop
  bool ready_ = false;           // loop: reached READY once
  std::vector<float> unaligned_;  // loop: copy for data the server hands out misaligned
};

}  // namespace selvane::pulse
