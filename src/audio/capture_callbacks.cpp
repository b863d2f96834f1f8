#include <cmath>

#include "audio/capture_shared.h"
#include "core/log.h"

namespace selvane {

void on_input_f32(CaptureShared& shared, std::span<const float> block) {
  float level = 0.0f;
  if (!block.empty()) {
    float sum = 0.0f;
    for (float s : block) sum += s * s;
    level = std::sqrt(sum / static_cast<float>(block.size()));
  }
  shared.input_level->store(level);
  if (shared.capturing.load()) {
    std::lock_guard guard(shared.buffer_lock);
    shared.buffer.insert(shared.buffer.end(), block.begin(), block.end());
  }
}

void on_input_i16(CaptureShared& shared, std::span<const std::int16_t> block) {
  // The level is stored whether or not capturing is set, so it follows the
  // microphone; the conversion happens under the lock only when capturing.
  float sum = 0.0f;
  if (shared.capturing.load()) {
    std::lock_guard guard(shared.buffer_lock);
    std::size_t at = shared.buffer.size();
    shared.buffer.resize(at + block.size());  // grows geometrically like an append
    float* out = shared.buffer.data() + at;
    for (std::int16_t raw : block) {
      float s = static_cast<float>(raw) / 32767.0f;
      *out++ = s;
      sum += s * s;
    }
  } else {
    for (std::int16_t raw : block) {
      float s = static_cast<float>(raw) / 32767.0f;
      sum += s * s;
    }
  }
  if (!block.empty()) shared.input_level->store(std::sqrt(sum / static_cast<float>(block.size())));
}

void on_stream_error(CaptureShared& shared, std::string_view error) {
  logf("stream error: {}", error);
  shared.stream_failed.store(true);
}

}  // namespace selvane
