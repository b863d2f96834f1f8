#pragma once
// The audio capture library as the capture thread uses it: input devices,
// their names and default configuration, and input streams. Implemented over
// PulseAudio (pulse/pulse_audio_host.h) and by a scripted fake
// (fake_audio_host.h).
//
// Every method may be called from any thread, also at the same time (the
// device list is asked for by the capture thread and by page commands). None
// may be called from inside a stream callback. Methods answer from what the
// host already knows where they can; building a stream and starting it wait
// for the sound server.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace selvane {

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// The short name of a format, such as "i32" or "f64".
std::string_view sample_format_name(SampleFormat format);

// A device as the host knows it; `id` is the host's own key, not shown.
struct InputDevice {
  std::string id;
  bool operator==(const InputDevice&) const = default;
};

struct InputConfig {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 16000;
  SampleFormat format = SampleFormat::F32;
};

// The callbacks of one stream. They run on the host's own thread, one at a
// time, never after the stream is destroyed. Only the callback matching the
// stream's sample format is called.
struct StreamCallbacks {
  std::function<void(std::span<const float>)> on_f32;
  std::function<void(std::span<const std::int16_t>)> on_i16;
  std::function<void(std::string_view error)> on_error;
};

class InputStream {
 public:
  virtual ~InputStream() = default;  // stops delivery; no callback runs afterwards
  // Starts delivery.
  virtual Result<> play() = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;

  // The devices able to capture, in the host's order.
  virtual Result<std::vector<InputDevice>> input_devices() = 0;
  // A text name per device, stable between calls.
  virtual Result<std::string> device_name(const InputDevice& device) = 0;
  // The system's default capture device, or none.
  virtual std::optional<InputDevice> default_input_device() = 0;
  virtual Result<InputConfig> default_input_config(const InputDevice& device) = 0;
  // After the connection to the sound server was lost: connects again now
  // rather than at the host's next own attempt, and waits a bounded time for
  // the device list. Does nothing while connected. Called before a stream
  // that ended in an error is opened again.
  virtual void reconnect() {}
  // A stream with the host's default buffer size; delivers nothing until played.
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device,
                                                                  std::uint16_t channels,
                                                                  std::uint32_t sample_rate,
                                                                  SampleFormat format,
                                                                  StreamCallbacks callbacks) = 0;
};

}  // namespace selvane
