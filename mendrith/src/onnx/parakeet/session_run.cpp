/*
 * Runs an ONNX Runtime session and reads its outputs as typed views. run_session yields a
 * RunOutputs, from which float_output and int64_output look a tensor up by name; both end in
 * view_as, which checks the value before its data pointer is taken. An Ort::Exception raised on
 * the way is turned into an EngineError, so callers see failure only in the returned
 * std::expected. A view points into memory owned by the Ort::Value, so the RunOutputs, or the
 * value moved out of it, must outlive the view.
 */
#include "onnx/parakeet/session_run.h"

#include "onnx/parakeet/errors.h"

#include <fmt/format.h>

namespace mendrith::onnx::parakeet {
namespace {

std::string_view element_name(ONNXTensorElementDataType type) {
    switch (type) {
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return "f32";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return "f64";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: return "f16";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16: return "bf16";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: return "i8";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16: return "i16";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return "i32";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return "i64";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: return "u8";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16: return "u16";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32: return "u32";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64: return "u64";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: return "bool";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING: return "String";
        default: return "an unsupported element type";
    }
}

// T and `wanted` have to name the same type, float with FLOAT for instance: the check below
// compares only `wanted`, while the pointer is cast to T.
template <typename T>
std::expected<TensorView<T>, EngineError> view_as(const Ort::Value& value, std::string_view name,
                                                  ONNXTensorElementDataType wanted) {
    try {
        if (!value.IsTensor()) {
            return std::unexpected(EngineError::inference(
                fmt::format("Cannot extract a tensor of {} from output '{}': it is not a tensor", element_name(wanted),
                            name)));
        }
        const auto info = value.GetTensorTypeAndShapeInfo();
        const auto actual = info.GetElementType();
        // GetTensorData does not convert elements, it only reinterprets the buffer. Without this
        // exact match an f16 output would be read as f32, giving wrong numbers and running past
        // its end.
        if (actual != wanted) {
            return std::unexpected(EngineError::inference(fmt::format(
                "Cannot extract a tensor of {} from output '{}' holding {}", element_name(wanted), name,
                element_name(actual))));
        }
        TensorView<T> view;
        view.shape = info.GetShape();
        view.count = info.GetElementCount();
        // A tensor with a zero dimension, such as [1, 0, 128], has count 0 and gets a null
        // pointer, so `count` must be checked before `data` is used.
        view.data = view.count == 0 ? nullptr : value.GetTensorData<T>();
        return view;
    } catch (const Ort::Exception& error) {
        return std::unexpected(inference_error_from_runtime(error));
    }
}

}  // namespace

Ort::Value* RunOutputs::find(std::string_view name) {
    // Names and values are parallel lists, matched by index; the double bound keeps the scan
    // inside the shorter one. names_ points into the session object, which therefore has to
    // outlive this one.
    for (std::size_t i = 0; i < names_->size() && i < values_.size(); ++i) {
        if ((*names_)[i] == name) return &values_[i];
    }
    return nullptr;
}

std::expected<RunOutputs, EngineError> run_session(SessionWithOutputs& session,
                                                   std::span<const char* const> input_names,
                                                   std::span<const Ort::Value> inputs) {
    try {
        // Values come back in the order of output_name_ptrs, and find relies on output_names
        // having that same order. The one input count covers both arrays, so input_names needs at
        // least as many entries as inputs.
        auto values = session.session.Run(Ort::RunOptions{nullptr}, input_names.data(), inputs.data(), inputs.size(),
                                          session.output_name_ptrs.data(), session.output_name_ptrs.size());
        return RunOutputs(session, std::move(values));
    } catch (const Ort::Exception& error) {
        return std::unexpected(inference_error_from_runtime(error));
    }
}

std::expected<TensorView<float>, EngineError> float_view(const Ort::Value& value, std::string_view name) {
    return view_as<float>(value, name, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
}

std::expected<TensorView<float>, EngineError> float_output(RunOutputs& outputs, std::string_view name) {
    const Ort::Value* value = outputs.find(name);
    if (value == nullptr) return std::unexpected(EngineError::inference(fmt::format("Missing output: {}", name)));
    return float_view(*value, name);
}

std::expected<TensorView<std::int64_t>, EngineError> int64_output(RunOutputs& outputs, std::string_view name) {
    const Ort::Value* value = outputs.find(name);
    if (value == nullptr) return std::unexpected(EngineError::inference(fmt::format("Missing output: {}", name)));
    return view_as<std::int64_t>(*value, name, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
}

}  // namespace mendrith::onnx::parakeet
