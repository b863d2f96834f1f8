/*
 * Pairs an error kind with a detail string and renders the two as one message. The factories store
 * the detail bare; text() adds the prefix for the kind on each call, so callers must not put it in
 * themselves.
 */
#include "mendrith/engine_error.h"

#include <fmt/format.h>

namespace mendrith::onnx::parakeet {

EngineError EngineError::model_not_found(const std::filesystem::path& path) {
    return {EngineErrorKind::ModelNotFound, path.string()};
}
EngineError EngineError::inference(std::string message) { return {EngineErrorKind::Inference, std::move(message)}; }
EngineError EngineError::audio(std::string message) { return {EngineErrorKind::Audio, std::move(message)}; }
EngineError EngineError::config(std::string message) { return {EngineErrorKind::Config, std::move(message)}; }
EngineError EngineError::io(std::string message) { return {EngineErrorKind::Io, std::move(message)}; }
EngineError EngineError::other(std::string message) { return {EngineErrorKind::Other, std::move(message)}; }

std::string EngineError::text() const {
    switch (kind_) {
        case EngineErrorKind::ModelNotFound: return fmt::format("model not found: {}", detail_);
        case EngineErrorKind::Inference: return fmt::format("inference error: {}", detail_);
        case EngineErrorKind::Audio: return fmt::format("audio error: {}", detail_);
        case EngineErrorKind::Config: return fmt::format("config error: {}", detail_);
        // These two come back unprefixed, so their detail must read as a whole message.
        case EngineErrorKind::Io:
        case EngineErrorKind::Other: return detail_;
    }
    // Reached only when kind_ holds a value outside the enumerators.
    return detail_;
}

}  // namespace mendrith::onnx::parakeet
