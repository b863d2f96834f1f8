#pragma once
// The names offered in the settings window's microphone list.
#include <string>
#include <vector>

#include "audio/audio_host.h"

namespace selvane {

// The name of each input device in the host's order, skipping devices whose
// name can't be read; empty when the devices can't be enumerated. Never
// fails. Any thread; with the PulseAudio host it reads a cached view and
// does not wait for the server.
std::vector<std::string> list_audio_devices(AudioHost& host);

}  // namespace selvane
