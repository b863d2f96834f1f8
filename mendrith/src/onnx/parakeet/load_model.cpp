/*
 * Loads a Parakeet model from a folder: three ONNX sessions and the vocabulary, checked and moved
 * into one ModelParts that the returned ParakeetModel owns. load() does the work and returns at
 * the first failure, dropping what it had built. load_parakeet_model wraps it so that standard and
 * ONNX Runtime exceptions thrown on the way come back as EngineError values.
 */
#include "decode/tokens/vocabulary.h"
#include "mendrith/log.h"
#include "mendrith/parakeet.h"
#include "onnx/parakeet/errors.h"
#include "onnx/parakeet/model_parts.h"
#include "onnx/session/create_session.h"
#include "onnx/session/model_file.h"

#include <fmt/format.h>

#include <limits>
#include <new>

namespace mendrith::onnx::parakeet {
namespace {

constexpr std::string_view kTarget = "mendrith::onnx::parakeet";

// The runtime allocates each name; the smart pointer holding it lives to the end of the statement,
// long enough for the string to copy it.
std::vector<std::string> output_names_of(const Ort::Session& session) {
    Ort::AllocatorWithDefaultOptions allocator;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < session.GetOutputCount(); ++i) {
        names.emplace_back(session.GetOutputNameAllocated(i, allocator).get());
    }
    return names;
}

std::vector<std::string> input_names_of(const Ort::Session& session) {
    Ort::AllocatorWithDefaultOptions allocator;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < session.GetInputCount(); ++i) {
        names.emplace_back(session.GetInputNameAllocated(i, allocator).get());
    }
    return names;
}

std::expected<ParakeetModel, EngineError> load(const std::filesystem::path& folder, Quantization quantization) {
    // All three paths are decided before any session is made.
    const auto encoder_path = session::resolve_model_file(folder, "encoder-model", quantization);
    const auto decoder_path = session::resolve_model_file(folder, "decoder_joint-model", quantization);
    const auto preprocessor_path = folder / "nemo128.onnx";

    // Optionals let the sessions be built inside the try and moved out after it, as
    // SessionWithOutputs has no default constructor.
    std::optional<SessionWithOutputs> encoder, decoder_joint, preprocessor;
    try {
        encoder.emplace(session::create_session(encoder_path));
        decoder_joint.emplace(session::create_session(decoder_path));
        preprocessor.emplace(session::create_session(preprocessor_path));
    } catch (const Ort::Exception& error) {
        return std::unexpected(inference_error_from_runtime(error));
    }

    auto vocabulary = decode::tokens::load_vocabulary(folder / "vocab.txt");
    if (!vocabulary) return std::unexpected(EngineError::io(std::move(vocabulary.error())));
    // Decoding cannot do without the blank id: it is the first target fed to the decoder and the
    // token that advances the frame.
    if (!vocabulary->blank_id) return std::unexpected(EngineError::io("Missing <blk> token in vocabulary"));
    if (*vocabulary->blank_id > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(
            EngineError::io(fmt::format("<blk> id {} does not fit 32 bits", *vocabulary->blank_id)));
    }

    auto parts = std::make_unique<ModelParts>(ModelParts{
        .encoder = std::move(*encoder),
        .decoder_joint = std::move(*decoder_joint),
        .preprocessor = std::move(*preprocessor),
        .vocab = std::move(vocabulary->tokens),
        .vocab_size = 0,
        .blank_idx = static_cast<std::uint32_t>(*vocabulary->blank_id),
    });
    // Counted from the moved table, so it includes ids without a line: ids 0, 1 and 4 give 5.
    parts->vocab_size = parts->vocab.size();
    log::info(kTarget, "Loaded vocabulary with {} tokens, blank_idx={}", parts->vocab_size, parts->blank_idx);
    return ParakeetModel(std::move(parts));
}

}  // namespace

SessionWithOutputs::SessionWithOutputs(Ort::Session s)
    : session(std::move(s)), input_names(input_names_of(session)), output_names(output_names_of(session)) {
    // The pointers refer to the strings in output_names. Moving the struct keeps them valid, as
    // the vector hands over its buffer, but changing output_names afterwards would leave them
    // dangling.
    for (const auto& name : output_names) output_name_ptrs.push_back(name.c_str());
}

ParakeetModel::ParakeetModel(std::unique_ptr<ModelParts> parts) : parts_(std::move(parts)) {}
ParakeetModel::ParakeetModel(ParakeetModel&&) noexcept = default;
ParakeetModel& ParakeetModel::operator=(ParakeetModel&&) noexcept = default;
// Defined here because destroying the unique_ptr needs the complete ModelParts.
ParakeetModel::~ParakeetModel() = default;

// A moved-from model has no parts, so these accessors must not be called on it.
const std::vector<std::string>& ParakeetModel::vocab() const { return parts_->vocab; }
std::size_t ParakeetModel::vocab_size() const { return parts_->vocab_size; }
std::uint32_t ParakeetModel::blank_idx() const { return parts_->blank_idx; }

std::expected<ParakeetModel, EngineError> load_parakeet_model(const std::filesystem::path& folder,
                                                              Quantization quantization) {
    // The specific handlers come first: both exception types derive from std::exception, whose
    // handler would otherwise take them.
    try {
        return load(folder, quantization);
    } catch (const Ort::Exception& error) {
        return std::unexpected(inference_error_from_runtime(error));
    } catch (const std::bad_alloc&) {
        return std::unexpected(EngineError::other("out of memory"));
    } catch (const std::exception& error) {
        return std::unexpected(EngineError::other(error.what()));
    }
}

}  // namespace mendrith::onnx::parakeet
