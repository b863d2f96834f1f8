// Running a session and reading its outputs by name, with explicit element
// type checks. Caller's thread; blocks while the session runs. No throws.
#pragma once

#include "mendrith/engine_error.h"
#include "onnx/parakeet/model_parts.h"

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace mendrith::onnx::parakeet {

// Every declared output of one run, looked up by name.
class RunOutputs {
public:
    RunOutputs(const SessionWithOutputs& session, std::vector<Ort::Value> values)
        : names_(&session.output_names), values_(std::move(values)) {}

    // The output called `name`, or nullptr when the model declares none.
    Ort::Value* find(std::string_view name);

private:
    const std::vector<std::string>* names_;
    std::vector<Ort::Value> values_;
};

// Runs `session` asking for all its declared outputs.
std::expected<RunOutputs, EngineError> run_session(SessionWithOutputs& session,
                                                   std::span<const char* const> input_names,
                                                   std::span<const Ort::Value> inputs);

// A read-only view of a dense tensor's elements and its dimensions.
template <typename T>
struct TensorView {
    const T* data = nullptr;
    std::size_t count = 0;
    std::vector<std::int64_t> shape;
};

// The output `name` as a tensor of T; "Missing output: <name>" when absent,
// and a type error when it is not a tensor of that element type.
std::expected<TensorView<float>, EngineError> float_output(RunOutputs& outputs, std::string_view name);
std::expected<TensorView<std::int64_t>, EngineError> int64_output(RunOutputs& outputs, std::string_view name);

// Same checks on a value already found (used to keep a value and move it on).
std::expected<TensorView<float>, EngineError> float_view(const Ort::Value& value, std::string_view name);

}  // namespace mendrith::onnx::parakeet
