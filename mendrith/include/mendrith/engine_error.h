// The engine package's error: a kind and what it carries, shown through text().
#pragma once

#include <filesystem>
#include <string>

namespace mendrith::onnx::parakeet {

enum class EngineErrorKind { ModelNotFound, Inference, Audio, Config, Io, Other };

class EngineError {
public:
    static EngineError model_not_found(const std::filesystem::path& path);
    static EngineError inference(std::string message);
    static EngineError audio(std::string message);
    static EngineError config(std::string message);
    // A file-system or data error; `message` is that error's own text.
    static EngineError io(std::string message);
    static EngineError other(std::string message);

    EngineErrorKind kind() const { return kind_; }
    // What the variant carries (the path, or the message without its prefix).
    const std::string& detail() const { return detail_; }
    // The text callers show, e.g. "inference error: Missing output: outputs".
    std::string text() const;

private:
    EngineError(EngineErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
    EngineErrorKind kind_;
    std::string detail_;
};

}  // namespace mendrith::onnx::parakeet
