// Costs of the audio conditioning and the voice detector. Run on one core:
//   taskset -c 0 build-audio/bench/audio/bench_audio
// The voice detector's session uses one thread by itself.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "audio/resample.h"
#include "vad/scripted_detector.h"
#include "vad/silero_detector.h"
#include "vad/trim_silence.h"

namespace {

using namespace selvane;

std::shared_ptr<const SileroModel> model() {
  static auto loaded = SileroModel::load(SILERO_MODEL_PATH);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    std::exit(1);
  }
  return *loaded;
}

// Seconds of 48 kHz stereo: a tone with noise in the middle third (the part
// the trim keeps), quiet noise elsewhere.
CapturedAudio capture_48k_stereo(int seconds) {
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.0f, 0.002f);
  const std::size_t frames = 48000u * static_cast<std::size_t>(seconds);
  CapturedAudio audio{std::vector<float>(frames * 2), 48000, 2};
  for (std::size_t i = 0; i < frames; ++i) {
    bool loud = i >= frames / 3 && i < 2 * frames / 3;
    float v = noise(rng) + (loud ? 0.3f * std::sin(static_cast<float>(i) * 0.05f) : 0.0f);
    audio.samples[2 * i] = v;
    audio.samples[2 * i + 1] = v * 0.9f;
  }
  return audio;
}

// A detector as cheap as possible, to show the conditioning's own cost.
DetectorFactory loudness_detector() {
  return scripted_detector_factory([](std::size_t, Frame f) {
    float peak = 0;
    for (float s : f) peak = std::max(peak, std::fabs(s));
    return peak > 0.1f ? 1.0f : 0.0f;
  });
}

void BM_VoiceDetector(benchmark::State& state) {
  const std::size_t seconds = 10;
  std::vector<float> audio(16000 * seconds);
  std::mt19937 rng(2);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  for (float& s : audio) s = noise(rng);
  for (auto _ : state) {
    SileroDetector detector(model());
    float sum = 0;
    for (std::size_t at = 0; at + kFrameSamples <= audio.size(); at += kFrameSamples) {
      sum += detector.score(Frame(audio.data() + at, kFrameSamples));
    }
    benchmark::DoNotOptimize(sum);
  }
  // Seconds of audio scored per second of work; its inverse is the cost per audio second.
  state.counters["audio_s_per_s"] =
      benchmark::Counter(static_cast<double>(seconds), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["ms_per_audio_s"] = benchmark::Counter(
      static_cast<double>(seconds), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VoiceDetector)->Unit(benchmark::kMillisecond);

void BM_ToMono16k_60s(benchmark::State& state) {
  auto audio = capture_48k_stereo(60);
  for (auto _ : state) benchmark::DoNotOptimize(to_mono_16k(audio));
}
BENCHMARK(BM_ToMono16k_60s)->Unit(benchmark::kMillisecond);

void BM_ToMono16kAndTrim_60s_Silero(benchmark::State& state) {
  auto audio = capture_48k_stereo(60);
  auto factory = silero_detector_factory(model());
  for (auto _ : state) benchmark::DoNotOptimize(trim_silence(to_mono_16k(audio), factory));
}
BENCHMARK(BM_ToMono16kAndTrim_60s_Silero)->Unit(benchmark::kMillisecond);

void BM_ToMono16kAndTrim_60s_CheapDetector(benchmark::State& state) {
  auto audio = capture_48k_stereo(60);
  auto factory = loudness_detector();
  for (auto _ : state) benchmark::DoNotOptimize(trim_silence(to_mono_16k(audio), factory));
}
BENCHMARK(BM_ToMono16kAndTrim_60s_CheapDetector)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
