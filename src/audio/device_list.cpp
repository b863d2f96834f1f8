/*
 * Collects device names in one pass over the host's list, leaving out whatever the host answers
 * with an error.
 */
#include "audio/device_list.h"

namespace selvane {

std::vector<std::string> list_audio_devices(AudioHost& host) {
  std::vector<std::string> names;
  auto devices = host.input_devices();
  if (!devices) return names;
  for (const auto& device : *devices) {
    if (auto name = host.device_name(device)) names.push_back(std::move(*name));
  }
  return names;
}

}  // namespace selvane
