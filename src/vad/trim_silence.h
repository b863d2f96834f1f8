#pragma once
// Cutting the silence before the first and after the last speech frame of
// 16 kHz mono audio, keeping a margin. Pure but for the detector it makes;
// any thread (each call makes its own detector).
#include <optional>
#include <span>
#include <vector>

#include "vad/voice_detector.h"

namespace selvane {

inline constexpr std::size_t kLeadMarginFrames = 12;
inline constexpr std::size_t kEndOffsetFrames = 13;

// The kept span, or a copy of the whole input when it is shorter than one
// frame or holds no speech frame. Never fails.
std::vector<float> trim_silence(std::span<const float> samples, const DetectorFactory& make_detector);

// The same kept span, or nullopt when no frame of the input is speech (an
// input shorter than one frame has none), for callers that treat silence
// apart.
std::optional<std::vector<float>> speech_span(std::span<const float> samples, const DetectorFactory& make_detector);

}  // namespace selvane
