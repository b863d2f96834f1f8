#pragma once
// Opening the capture thread's input stream on the chosen device.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/audio_host.h"
#include "audio/capture_shared.h"

namespace selvane {

struct OpenedStream {
  std::unique_ptr<InputStream> stream;  // none when opening failed
  std::uint32_t sample_rate = 16000;
  std::uint16_t channels = 1;
};

// Opens and starts a stream on the device of that name (byte-exact), or the
// default device when the name is absent or not listed. Never fails: a
// failure is logged as "mic open failed: {}" and gives no stream, 16000 Hz
// and 1 channel. A stream that does not start is logged as
// "mic play failed: {}" and returned all the same. The capture thread only;
// blocks on the host.
OpenedStream open_input_stream(AudioHost& host, const std::shared_ptr<CaptureShared>& shared,
                               const std::optional<std::string>& device_name);

}  // namespace selvane
