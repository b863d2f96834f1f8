#pragma once
// Captured audio to the 16 kHz mono samples that detection and recognition
// use. Pure; any thread.
#include <cstdint>
#include <vector>

#include "audio/captured_audio.h"

namespace selvane {

inline constexpr std::uint32_t kTargetRate = 16000;

// Channel average, then linear interpolation to 16 kHz. Channels 0 count as
// 1; an incomplete last frame is ignored. Never fails.
std::vector<float> to_mono_16k(const CapturedAudio& audio);

}  // namespace selvane
