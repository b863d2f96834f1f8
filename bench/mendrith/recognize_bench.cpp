// Time of recognize_batch on 10 s of audio with a model of the real tensor
// sizes, and the share of it spent inside ONNX Runtime's Run calls (the rest
// is the package's own loop: tensors, argmax, state hand-over, text).
#include "mendrith/parakeet.h"
#include "onnx/parakeet/model_parts.h"
#include "onnx/parakeet/recognize.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <onnxruntime_cxx_api.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace {

using namespace mendrith::onnx::parakeet;
using Clock = std::chrono::steady_clock;

// Every Run goes through the C API table the C++ wrapper holds; the benchmark
// swaps in a copy whose Run is timed.
OrtApi g_timed_api;
// Null until time_run_calls has swapped the table, so it also serves as the mark that the swap is
// done.
decltype(OrtApi::Run) g_real_run = nullptr;
std::int64_t g_run_ns = 0;
std::int64_t g_runs = 0;

// Stands in for OrtApi::Run, so its signature has to match that member exactly. It forwards the
// arguments unchanged and hands the status back as it came; a failed call is timed and counted
// too. The two totals are plain integers, so Run calls must not overlap.
OrtStatus* ORT_API_CALL timed_run(OrtSession* session, const OrtRunOptions* options, const char* const* input_names,
                                  const OrtValue* const* inputs, size_t input_count, const char* const* output_names,
                                  size_t output_count, OrtValue** outputs) noexcept {
    const auto start = Clock::now();
    OrtStatus* status = g_real_run(session, options, input_names, inputs, input_count, output_names, output_count,
                                   outputs);
    g_run_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    ++g_runs;
    return status;
}

void time_run_calls() {
    // A second pass would read the swapped table, store timed_run as the real Run, and make
    // timed_run call itself without end.
    if (g_real_run != nullptr) return;
    g_timed_api = Ort::GetApi();
    g_real_run = g_timed_api.Run;
    // The real pointer is saved first, because this line overwrites it in the copy. The copy sits
    // at namespace scope since the wrapper keeps using its address after this function returns.
    g_timed_api.Run = timed_run;
    Ort::detail::Global::Api(&g_timed_api);
}

ParakeetModel* bench_model() {
    // Runs once per process. A failure is kept as well: later calls get null again without another
    // try.
    static std::optional<ParakeetModel> model = [] () -> std::optional<ParakeetModel> {
        const std::filesystem::path dir = BENCH_MODEL_DIR;
        // The presence of vocab.txt alone decides whether the script runs, so a folder that has it
        // but lacks another model file goes straight to the load and fails there.
        if (!std::filesystem::exists(dir / "vocab.txt")) {
            const std::string command = fmt::format("/usr/bin/python3 '{}' '{}'", BENCH_MODEL_SCRIPT, dir.string());
            if (std::system(command.c_str()) != 0) return std::nullopt;
        }
        auto loaded = load_parakeet_model(dir, Quantization::Int8);
        if (!loaded) {
            fmt::print(stderr, "load failed: {}\n", loaded.error().text());
            return std::nullopt;
        }
        return std::move(*loaded);
    }();
    return model ? &*model : nullptr;
}

// The library may call this function several times with growing iteration counts, which is why the
// table swap and the model load are each done only once.
void BM_RecognizeBatch10s(benchmark::State& state) {
    time_run_calls();
    ParakeetModel* model = bench_model();
    if (model == nullptr) {
        state.SkipWithError("no benchmark model");
        return;
    }
    const std::size_t n = 160000;  // 10 s at 16 kHz
    Waveforms waves{std::vector<float>(n), 1, n};
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    for (float& v : waves.samples) v = noise(rng);
    const std::int64_t lens[1] = {static_cast<std::int64_t>(n)};

    std::int64_t total_ns = 0, run_ns = 0, runs = 0;
    std::size_t tokens = 0;
    for (auto _ : state) {
        // Cleared for each iteration, so the sums below take in only the Run calls made inside
        // this recognize_batch.
        g_run_ns = 0;
        g_runs = 0;
        const auto start = Clock::now();
        auto out = recognize_batch(model->parts(), waves, lens);
        total_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        run_ns += g_run_ns;
        runs += g_runs;
        if (!out) {
            state.SkipWithError(out.error().text().c_str());
            return;
        }
        tokens = out->front().tokens.size();
        benchmark::DoNotOptimize(out);
    }
    const double iterations = static_cast<double>(state.iterations());
    // For example, one iteration of 200 ms with 190 ms inside Run gives a share of 95 and an
    // own_ms of 10. The share is a ratio of sums over all iterations, while the next two counters
    // are averages per iteration.
    state.counters["run_share_pct"] = 100.0 * static_cast<double>(run_ns) / static_cast<double>(total_ns);
    state.counters["own_ms"] = static_cast<double>(total_ns - run_ns) / iterations / 1e6;
    state.counters["run_calls"] = static_cast<double>(runs) / iterations;
    state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_RecognizeBatch10s)->Unit(benchmark::kMillisecond)->MinTime(5.0);

}  // namespace

BENCHMARK_MAIN();
