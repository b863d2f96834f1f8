/*
 * Opens a model file as an ONNX Runtime session and logs what the model takes and returns.
 * create_session fills in the options, makes the session in the process-wide environment and
 * passes it to log_inputs_and_outputs, which words each entry through describe_type. Only a
 * refused device policy is swallowed here; other runtime exceptions reach the caller.
 */
#include "onnx/session/create_session.h"

#include "mendrith/log.h"
#include "mendrith/onnx_environment.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

namespace mendrith::onnx::session {
namespace {

constexpr std::string_view kTarget = "mendrith::onnx::session";

// These spellings are for the log text of describe_type; a type without a case becomes "Other"
// rather than an error.
std::string_view element_name(ONNXTensorElementDataType type) {
    switch (type) {
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return "Float32";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: return "Uint8";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: return "Int8";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16: return "Uint16";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16: return "Int16";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return "Int32";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return "Int64";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING: return "String";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: return "Bool";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: return "Float16";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return "Float64";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32: return "Uint32";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64: return "Uint64";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16: return "Bfloat16";
        default: return "Other";
    }
}

void log_inputs_and_outputs(const Ort::Session& session) {
    // Leaving early spares the name allocations and type queries when the lines would not be
    // shown.
    if (!log::enabled(log::Level::Info)) return;
    Ort::AllocatorWithDefaultOptions allocator;
    for (std::size_t i = 0; i < session.GetInputCount(); ++i) {
        // The allocated name is a temporary that frees itself at the end of this statement, so the
        // pointer from get() is good only during the log call.
        log::info(kTarget, "Model input: name={}, type={}", session.GetInputNameAllocated(i, allocator).get(),
                  describe_type(session.GetInputTypeInfo(i)));
    }
    for (std::size_t i = 0; i < session.GetOutputCount(); ++i) {
        log::info(kTarget, "Model output: name={}, type={}", session.GetOutputNameAllocated(i, allocator).get(),
                  describe_type(session.GetOutputTypeInfo(i)));
    }
}

}  // namespace

std::string describe_type(const Ort::TypeInfo& type) {
    switch (type.GetONNXType()) {
        case ONNX_TYPE_TENSOR: {
            // This info is a view into `type` and must not outlive it.
            const auto info = type.GetTensorTypeAndShapeInfo();
            std::vector<std::string> symbols;
            // The quotes keep an unnamed dimension visible as "" in the list, so the symbols still
            // line up with the shape's positions.
            for (const char* symbol : info.GetSymbolicDimensions()) symbols.push_back(fmt::format("\"{}\"", symbol));
            // Doubled braces are fmt's escape for literal ones.
            return fmt::format("Tensor {{ ty: {}, shape: [{}], dimension_symbols: [{}] }}",
                               element_name(info.GetElementType()), fmt::join(info.GetShape(), ", "),
                               fmt::join(symbols, ", "));
        }
        case ONNX_TYPE_SEQUENCE: return "Sequence";
        case ONNX_TYPE_MAP: return "Map";
        case ONNX_TYPE_OPTIONAL: return "Optional";
        case ONNX_TYPE_SPARSETENSOR: return "SparseTensor";
        default: return "Unknown";
    }
}

Ort::Session create_session(const std::filesystem::path& model_file) {
    Ort::SessionOptions options;
    // Let ONNX Runtime pick the devices; a runtime that refuses the policy
    // still gets a working session on the processor.
    try {
        options.SetEpSelectionPolicy(OrtExecutionProviderDevicePolicy_MAX_EFFICIENCY);
    } catch (const Ort::Exception&) {
    }
    options.SetGraphOptimizationLevel(ORT_ENABLE_LAYOUT);
    // Parallel mode lets graph nodes that do not depend on each other run at the same time.
    options.SetExecutionMode(ORT_PARALLEL);
    // Without the arena, freed CPU buffers go back to the system allocator instead of staying in a
    // pool held by the session.
    options.DisableCpuMemArena();
    // The session takes its settings from `options` at construction, so every option has to be set
    // above this line.
    Ort::Session session(onnx_environment(), model_file.c_str(), options);
    log_inputs_and_outputs(session);
    return session;
}

}  // namespace mendrith::onnx::session
