// Wall time of one load and one 10 s transcription with our Whisper path and
// with whisper-cli (same tree, same model, same audio, same thread count,
// greedy with best_of 1, no GPU, no flash attention). Prints both medians and
// the ratio ours/theirs.
//
//   bench_engine [threads=4] [runs=3]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine_choice.h"
#include "engine/groq_transcription.h"
#include "engine/whisper_path.h"

namespace {

using Clock = std::chrono::steady_clock;
using selvane::engine::MachineProbe;

// Ten seconds of a voiced-sounding signal: a gliding harmonic tone with a
// syllable-rate envelope and a little noise. Deterministic.
std::vector<float> ten_seconds() {
  std::vector<float> out(160000);
  std::uint32_t seed = 12345;
  double phase = 0.0;
  for (size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    const double f0 = 120.0 + 30.0 * std::sin(2.0 * M_PI * 0.7 * t);
    phase += 2.0 * M_PI * f0 / 16000.0;
    double v = 0.0;
    for (int h = 1; h <= 8; ++h) v += std::sin(h * phase) / h;
    const double envelope = 0.5 + 0.5 * std::sin(2.0 * M_PI * 4.0 * t);
    seed = seed * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.02;
    out[i] = static_cast<float>(0.2 * envelope * v + noise);
  }
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double run_cli(const std::string& cli, const std::string& model, const std::string& wav, int threads) {
  const auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    // Quiet: the transcript and the timings are not what is measured.
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    const std::string t = std::to_string(threads);
    execl(cli.c_str(), cli.c_str(), "-m", model.c_str(), "-f", wav.c_str(), "-t", t.c_str(), "-p", "1", "-l", "en",
          "-bs", "1", "-bo", "1", "-ng", "-nfa", "-np", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "whisper-cli failed (status %d)\n", status);
    std::exit(1);
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 4;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  // The Whisper path takes n - 2 of n processors (at least 2).
  const unsigned processors = static_cast<unsigned>(std::max(threads, 2) + 2);
  selvane::engine::set_machine_probe(MachineProbe{[=] { return processors; }, [] { return false; }});

  // The same 16-bit samples for both: the WAV file for whisper-cli, and its
  // values read back the way whisper-cli reads them for us.
  const std::string wav = selvane::engine::encode_wav(ten_seconds());
  const auto wav_path = std::filesystem::temp_directory_path() / ("selvane-bench-" + std::to_string(getpid()) + ".wav");
  std::ofstream(wav_path, std::ios::binary).write(wav.data(), static_cast<std::streamsize>(wav.size()));
  std::vector<float> samples((wav.size() - 44) / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    std::int16_t s;
    std::memcpy(&s, wav.data() + 44 + 2 * i, 2);
    samples[i] = static_cast<float>(s) / 32768.0f;
  }

  std::vector<double> ours, theirs;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    auto engine = selvane::engine::load_whisper_model(BENCH_MODEL);
    if (!engine) {
      std::fprintf(stderr, "%s\n", engine.error().c_str());
      return 1;
    }
    auto text = selvane::engine::transcribe_whisper(std::get<selvane::Engine::Whisper>(engine->kind()).context,
                                                    samples, "en");
    ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!text) {
      std::fprintf(stderr, "%s\n", text.error().c_str());
      return 1;
    }
#ifdef WHISPER_CLI
    theirs.push_back(run_cli(WHISPER_CLI, BENCH_MODEL, wav_path.string(), threads));
#endif
  }
  std::filesystem::remove(wav_path);

  std::printf("threads %d, runs %d, 10 s of audio, tiny.en-size random model\n", threads, runs);
  std::printf("ours (load + transcribe):        %8.1f ms (median)\n", median(ours));
  if (theirs.empty()) {
    std::printf("whisper-cli not built in this configuration\n");
    return 0;
  }
  std::printf("whisper-cli (process, same work): %8.1f ms (median)\n", median(theirs));
  std::printf("ratio ours/theirs: %.3f\n", median(ours) / median(theirs));
  return 0;
}
