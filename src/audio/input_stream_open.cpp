/*
 * Turns an optional device name into a started input stream that feeds the shared capture state. A
 * device is chosen first, then its default config decides which sample callback is attached and
 * what the stream is built with. Failures up to the build travel back as results to
 * open_input_stream, which logs them and returns an empty OpenedStream.
 */
#include "audio/input_stream_open.h"

#include <algorithm>

#include "audio/device_list.h"
#include "core/log.h"

namespace selvane {
namespace {

// The names only tell whether the wanted one is listed, so the host is asked again to get the
// device itself. Of two devices with the same name the first wins. If that second enumeration
// fails, its error is returned without trying the default.
Result<InputDevice> choose_device(AudioHost& host, const std::optional<std::string>& device_name) {
  std::vector<std::string> names = list_audio_devices(host);
  if (device_name && std::ranges::find(names, *device_name) != names.end()) {
    auto devices = host.input_devices();
    if (!devices) return fail(devices.error());
    for (const auto& device : *devices) {
      // A device whose name cannot be read is passed over, not treated as an error.
      auto name = host.device_name(device);
      if (name && *name == *device_name) return device;
    }
    // Gone since the list was taken.
    if (auto fallback = host.default_input_device()) return *fallback;
    return fail("no input device");
  }
  if (auto fallback = host.default_input_device()) return *fallback;
  return fail("no default input device");
}

Result<OpenedStream> open_stream(AudioHost& host, const std::shared_ptr<CaptureShared>& shared,
                                 const std::optional<std::string>& device_name) {
  auto device = choose_device(host, device_name);
  if (!device) return fail(device.error());
  auto config = host.default_input_config(*device);
  if (!config) return fail(fmt::format("default_input_config: {}", config.error()));

  StreamCallbacks callbacks;
  // Just one sample callback is set, matching the format given to the build. Each lambda holds its
  // own shared_ptr, so the capture state lives as long as the callbacks do.
  switch (config->format) {
    case SampleFormat::I16:
      callbacks.on_i16 = [shared](std::span<const std::int16_t> block) { on_input_i16(*shared, block); };
      break;
    case SampleFormat::F32:
      callbacks.on_f32 = [shared](std::span<const float> block) { on_input_f32(*shared, block); };
      break;
    default:
      return fail(fmt::format("unsupported sample format: {}", sample_format_name(config->format)));
  }
  callbacks.on_error = [shared](std::string_view error) { on_stream_error(*shared, error); };
  auto stream = host.build_input_stream(*device, config->channels, config->sample_rate, config->format,
                                        std::move(callbacks));
  if (!stream) return fail(stream.error());

  if (auto played = (*stream)->play(); !played) logf("mic play failed: {}", played.error());
  // The device's own rate and channel count are passed on: a 48000 Hz stereo microphone gives
  // 48000 and 2, not the defaults of 16000 and 1.
  return OpenedStream{std::move(*stream), config->sample_rate, config->channels};
}

}  // namespace

OpenedStream open_input_stream(AudioHost& host, const std::shared_ptr<CaptureShared>& shared,
                               const std::optional<std::string>& device_name) {
  auto opened = open_stream(host, shared, device_name);
  if (!opened) {
    logf("mic open failed: {}", opened.error());
    return OpenedStream{};
  }
  return std::move(*opened);
}

}  // namespace selvane
