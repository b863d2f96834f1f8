/*
 * Finds the model file, loads it into an ONNX Runtime session and scores one window per call. The
 * recurrent state belongs to the caller, who passes it to run and gets it back advanced; this lets
 * one const model serve many detectors. Exceptions thrown while loading or running are turned into
 * Result errors.
 */
#include "vad/silero_model.h"

#include <onnxruntime_cxx_api.h>

#include <fmt/format.h>

#include <cstdint>
#include <system_error>

#include "mendrith/onnx_environment.h"

namespace selvane {
namespace {

// Matched by position with the arrays in run: reordering either side alone would feed tensors to
// the wrong names.
constexpr const char* kInputNames[] = {"input", "state", "sr"};
constexpr const char* kOutputNames[] = {"output", "stateN"};

}  // namespace

struct SileroModel::Impl {
  Ort::Session session{nullptr};
  Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
};

SileroModel::SileroModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
SileroModel::~SileroModel() = default;

Result<std::shared_ptr<const SileroModel>> SileroModel::load(const std::filesystem::path& path) {
  try {
    Ort::SessionOptions options;
    // The model is tiny: one thread per call is fastest, and calls from the
    // worker and a job may run side by side.
    options.SetIntraOpNumThreads(1);
    options.SetInterOpNumThreads(1);
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    options.SetLogSeverityLevel(ORT_LOGGING_LEVEL_FATAL);
    auto impl = std::make_unique<Impl>();
    impl->session = Ort::Session(mendrith::onnx_environment(), path.c_str(), options);
    // Plain new, since std::make_shared cannot reach the private constructor.
    return std::shared_ptr<const SileroModel>(new SileroModel(std::move(impl)));
  } catch (const std::exception& e) {
    return fail(fmt::format("voice detector model {}: {}", path.string(), e.what()));
  }
}

Result<float> SileroModel::run(std::span<const float, kInput> input, State& state) const {
  try {
    const std::int64_t input_shape[] = {1, static_cast<std::int64_t>(kInput)};
    // The product, 2 * 1 * 128 = 256 values, must equal kState, the size of the buffers wrapped
    // with this shape.
    const std::int64_t state_shape[] = {2, 1, 128};
    const std::int64_t prob_shape[] = {1, 1};
    // Passed below with no dimensions, as a scalar. The tensor points at this local, so it must
    // live until Run returns.
    std::int64_t rate = 16000;
    float probability = 0.0f;
    State next{};

    // The tensors wrap our own buffers; ONNX Runtime only reads the inputs.
    Ort::Value inputs[] = {
        Ort::Value::CreateTensor<float>(impl_->memory, const_cast<float*>(input.data()), input.size(),
                                        input_shape, 2),
        Ort::Value::CreateTensor<float>(impl_->memory, state.data(), state.size(), state_shape, 3),
        Ort::Value::CreateTensor<std::int64_t>(impl_->memory, &rate, 1, nullptr, 0),
    };
    Ort::Value outputs[] = {
        Ort::Value::CreateTensor<float>(impl_->memory, &probability, 1, prob_shape, 2),
        Ort::Value::CreateTensor<float>(impl_->memory, next.data(), next.size(), state_shape, 3),
    };
    // The output tensors are made beforehand, so Run writes straight into `probability` and
    // `next`.
    impl_->session.Run(Ort::RunOptions{nullptr}, kInputNames, inputs, 3, kOutputNames, outputs, 2);
    // Copied back only once Run has succeeded: after an exception the caller's state is still the
    // one it passed in.
    state = next;
    return probability;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

std::vector<std::filesystem::path> silero_model_places(const std::optional<std::filesystem::path>& given) {
  std::vector<std::filesystem::path> places;
  if (given) places.push_back(*given);
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Without the executable's path only `given` can be offered, and the list may be empty.
  if (ec) return places;
  const auto dir = exe.parent_path();
  // Normalizing is purely textual: from /opt/app/bin the second place reads
  // /opt/app/share/selvane/silero_vad.onnx.
  for (const auto& place : {dir / "models" / kSileroModelFile, dir / ".." / "share" / "selvane" / kSileroModelFile})
    places.push_back(place.lexically_normal());
  return places;
}

std::optional<std::filesystem::path> find_silero_model(const std::optional<std::filesystem::path>& given) {
  std::error_code ec;
  // The error code keeps an inaccessible place from throwing; it counts as holding no file and the
  // search goes on.
  for (const auto& place : silero_model_places(given))
    if (std::filesystem::is_regular_file(place, ec)) return place;
  return std::nullopt;
}

}  // namespace selvane
