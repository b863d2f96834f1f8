/*
 * Turns interleaved audio at its captured rate into mono at the target rate. downmix first
 * averages each frame into one sample; to_mono_16k returns that as it is when the rate already
 * matches, and otherwise interpolates it.
 */
#include "audio/resample.h"

#include <algorithm>
#include <cstddef>

namespace selvane {
namespace {

std::vector<float> downmix(const std::vector<float>& samples, std::size_t c) {
  // Integer division drops a partial frame: 7 samples with c = 2 give n = 3. c must not be 0,
  // which the caller ensures.
  std::size_t n = samples.size() / c;
  if (c == 1) return std::vector<float>(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n));
  std::vector<float> mono(n);
  const float divisor = static_cast<float>(c);
  const float* in = samples.data();
  for (std::size_t i = 0; i < n; ++i) {
    float sum = 0.0f;
    for (std::size_t ch = 0; ch < c; ++ch) sum += *in++;
    mono[i] = sum / divisor;
  }
  return mono;
}

}  // namespace

std::vector<float> to_mono_16k(const CapturedAudio& audio) {
  const std::size_t c = audio.channels == 0 ? 1 : audio.channels;
  std::vector<float> mono = downmix(audio.samples, c);
  if (audio.sample_rate == kTargetRate) return mono;

  // The capture thread never reports 0 Hz; without this guard it would divide by zero.
  if (audio.sample_rate == 0) return {};
  const std::size_t n = mono.size();
  const double ratio = static_cast<double>(audio.sample_rate) / 16000.0;
  // Truncated, so 100 samples at 48000 Hz (ratio 3.0) give 33.
  const auto m = static_cast<std::size_t>(static_cast<double>(n) / ratio);
  std::vector<float> out(m);
  for (std::size_t j = 0; j < m; ++j) {
    const double pos = static_cast<double>(j) * ratio;
    const auto k = static_cast<std::size_t>(pos);
    const float a = mono[std::min(k, n - 1)];
    // Upsampling reads past the end: n = 4 at 8000 Hz gives pos 3.5 for j = 7, and k + 1 = 4 is
    // clamped to 3. With n = 0 the loop never runs, so n - 1 cannot wrap.
    const float b = mono[std::min(k + 1, n - 1)];
    const auto f = static_cast<float>(pos - static_cast<double>(k));
    out[j] = (b - a) * f + a;
  }
  return out;
}

}  // namespace selvane
