/*
 * Picks the path of the model file to load: the quantised variant if it can be found, otherwise
 * the plain one, with a log line for either outcome of that search.
 */
#include "onnx/session/model_file.h"

#include "mendrith/log.h"

#include <fmt/format.h>

#include <sys/stat.h>

namespace mendrith::onnx::session {
namespace {

constexpr std::string_view kTarget = "mendrith::onnx::session";

// "Exists" means its metadata can be read, whatever kind of file it is.
bool metadata_readable(const std::filesystem::path& path) {
    struct stat st {};
    // stat follows symbolic links, so a dangling link counts as absent and leads to the fallback.
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string_view quantization_suffix(Quantization quantization) {
    switch (quantization) {
        case Quantization::None: return "";
        case Quantization::Fp16: return "fp16";
        case Quantization::Int8: return "int8";
        case Quantization::Int4: return "int4";
    }
    // Reached only by a value outside the listed enumerators.
    return "";
}

std::filesystem::path resolve_model_file(const std::filesystem::path& folder, std::string_view base_name,
                                         Quantization quantization) {
    const auto plain = folder / fmt::format("{}.onnx", base_name);
    // None has an empty suffix, which would otherwise build a name with two dots, such as
    // "encoder..onnx".
    if (quantization == Quantization::None) return plain;
    const std::string_view suffix = quantization_suffix(quantization);
    // Base "encoder" with Int8 gives "encoder.int8.onnx".
    auto candidate = folder / fmt::format("{}.{}.onnx", base_name, suffix);
    if (metadata_readable(candidate)) {
        log::info(kTarget, "Loading {} model: {}", suffix, candidate.string());
        return candidate;
    }
    log::warn(kTarget, "{} model not found at {}, falling back to {}.onnx", suffix, candidate.string(), base_name);
    return plain;
}

}  // namespace mendrith::onnx::session
