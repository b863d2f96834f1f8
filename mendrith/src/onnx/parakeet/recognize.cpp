/*
 * Turns a batch of waveforms into transcripts with token times. recognize() runs the preprocessor,
 * hands its features to the encoder, reorders the encoded frames and calls decode_item for each
 * item in turn. decode_item runs the decoder-joint model once per step, carrying the last token
 * and two state tensors from step to step. Input tensors made by tensor_over borrow their memory,
 * so the buffers behind them must outlive each run. recognize_batch is the outer layer that turns
 * exceptions into EngineError values.
 */
#include "onnx/parakeet/recognize.h"

#include "onnx/parakeet/errors.h"
#include "onnx/parakeet/greedy.h"
#include "onnx/parakeet/session_run.h"
#include "onnx/parakeet/text_cleanup.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <new>

namespace mendrith::onnx::parakeet {
namespace {

using Unexpected = std::unexpected<EngineError>;

const Ort::MemoryInfo& cpu_memory() {
    // Built on the first call and shared from then on; initialising a local static is thread-safe.
    static const Ort::MemoryInfo info = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    return info;
}

// ONNX Runtime only reads input tensors; it wants a mutable pointer all the same.
template <typename T>
Ort::Value tensor_over(const T* data, std::size_t count, std::span<const std::int64_t> shape) {
    // The tensor refers to the data without copying or owning it, so the data must outlive the
    // Value.
    return Ort::Value::CreateTensor<T>(cpu_memory(), const_cast<T*>(data), count, shape.data(), shape.size());
}

// The encoder frames of every item as [B, T, D], one contiguous row per frame.
struct EncodedFrames {
    std::vector<float> values;
    std::size_t batch = 0, frames = 0, width = 0;

    // With 5 frames of width 4, item 1, frame 2 starts at (1 * 5 + 2) * 4 = 28. Indices are not
    // checked.
    const float* row(std::size_t item, std::size_t frame) const { return values.data() + (item * frames + frame) * width; }
};

// Takes the encoder's [B, D, T] tensor, which must have three dimensions, and puts the D values of
// each frame side by side, so that a decoder step can borrow a row instead of gathering it.
EncodedFrames permute_frames(const TensorView<float>& encoded) {
    EncodedFrames out;
    out.batch = static_cast<std::size_t>(encoded.shape[0]);
    out.width = static_cast<std::size_t>(encoded.shape[1]);
    out.frames = static_cast<std::size_t>(encoded.shape[2]);
    out.values.resize(encoded.count);
    for (std::size_t b = 0; b < out.batch; ++b) {
        const float* item = encoded.data + b * out.width * out.frames;
        for (std::size_t d = 0; d < out.width; ++d) {
            for (std::size_t t = 0; t < out.frames; ++t) {
                // With D = 2 and T = 3, the value for d = 1, t = 0 moves from index 3 to index 1:
                // a0 a1 a2 b0 b1 b2 becomes a0 b0 a1 b1 a2 b2.
                out.values[(b * out.frames + t) * out.width + d] = item[d * out.frames + t];
            }
        }
    }
    return out;
}

// The declared shape of a decoder-joint state input.
std::expected<std::vector<std::int64_t>, EngineError> declared_state_shape(const SessionWithOutputs& decoder,
                                                                           const char* name) {
    const auto& inputs = decoder.input_names;
    const auto it = std::find(inputs.begin(), inputs.end(), name);
    if (it == inputs.end()) return Unexpected(EngineError::inference(fmt::format("Missing input: {}", name)));
    // input_names was filled in index order, so a name's position is also its input index.
    const auto type = decoder.session.GetInputTypeInfo(static_cast<std::size_t>(it - inputs.begin()));
    if (type.GetONNXType() != ONNX_TYPE_TENSOR) {
        return Unexpected(EngineError::inference(fmt::format("Failed to get tensor shape for {}", name)));
    }
    return type.GetTensorTypeAndShapeInfo().GetShape();
}

// Zeros of [first, 1, third] from a declared state shape. The first and third
// dimensions must be fixed: a symbolic one has no size to allocate.
std::expected<Ort::Value, EngineError> zero_state(std::span<const std::int64_t> declared, const char* name) {
    if (declared.size() < 3 || declared[0] < 0 || declared[2] < 0) {
        return Unexpected(EngineError::inference(
            fmt::format("State input {} has no fixed shape: [{}]", name, fmt::join(declared, ", "))));
    }
    // The middle dimension is the batch, fixed at 1 as items are decoded one by one; [2, -1, 640]
    // gives 2 x 1 x 640, or 1280 zeros.
    const std::array<std::int64_t, 3> shape{declared[0], 1, declared[2]};
    Ort::AllocatorWithDefaultOptions allocator;
    auto value = Ort::Value::CreateTensor<float>(allocator, shape.data(), shape.size());
    const std::size_t count = value.GetTensorTypeAndShapeInfo().GetElementCount();
    // A newly allocated tensor has unspecified contents, so the zeros are written explicitly.
    std::fill_n(value.GetTensorMutableData<float>(), count, 0.0f);
    return value;
}

std::expected<void, EngineError> require_3d(const TensorView<float>& state, std::string_view name) {
    if (state.shape.size() == 3) return {};
    return Unexpected(inference_error_from_display(ShapeError{fmt::format(
        "incompatible shapes: {} has {} dimensions, expected 3", name, state.shape.size())}));
}

// Pairs by position with the inputs array in decode_item, where entries 3 and 4 are the states;
// change both together.
constexpr std::array<const char*, 5> kDecoderInputs{"encoder_outputs", "targets", "target_length", "input_states_1",
                                                    "input_states_2"};

// Greedy decoding of one item's first `length` frames.
std::expected<DecodeOutput, EngineError> decode_item(ModelParts& model, const EncodedFrames& frames, std::size_t item,
                                                     std::int64_t encoded_length) {
    // Each item starts from fresh zero states, so nothing carries over from the item before.
    auto shape1 = declared_state_shape(model.decoder_joint, "input_states_1");
    if (!shape1) return Unexpected(shape1.error());
    auto shape2 = declared_state_shape(model.decoder_joint, "input_states_2");
    if (!shape2) return Unexpected(shape2.error());
    auto state1 = zero_state(*shape1, "input_states_1");
    if (!state1) return Unexpected(state1.error());
    auto state2 = zero_state(*shape2, "input_states_2");
    if (!state2) return Unexpected(state2.error());

    // The frames beyond T do not exist; a negative length is no length.
    if (encoded_length < 0 || static_cast<std::uint64_t>(encoded_length) > frames.frames) {
        return Unexpected(EngineError::inference(fmt::format("Encoded length {} of item {} is outside 0..{}",
                                                             encoded_length, item, frames.frames)));
    }
    const auto length = static_cast<std::size_t>(encoded_length);

    std::vector<std::int32_t> tokens;
    std::vector<std::size_t> token_frames;
    std::size_t t = 0;
    std::size_t emitted_at_frame = 0;
    const std::array<std::int64_t, 3> frame_shape{1, static_cast<std::int64_t>(frames.width), 1};
    const std::array<std::int64_t, 2> target_shape{1, 1};
    const std::array<std::int64_t, 1> length_shape{1};
    // Borrowed by the input tensors below, so both variables must live through every run.
    std::int32_t target = 0;
    const std::int32_t target_length = 1;

    while (t < length) {
        // The decoder is fed the last emitted token, or the blank id until there is one. A blank
        // step does not change it.
        target = tokens.empty() ? static_cast<std::int32_t>(model.blank_idx) : tokens.back();
        std::array<Ort::Value, 5> inputs{
            tensor_over(frames.row(item, t), frames.width, frame_shape),
            tensor_over(&target, 1, target_shape),
            tensor_over(&target_length, 1, length_shape),
            std::move(*state1),
            std::move(*state2),
        };
        auto outputs = run_session(model.decoder_joint, kDecoderInputs, inputs);
        // The states go back to their slots whatever the step decides.
        state1 = std::move(inputs[3]);
        state2 = std::move(inputs[4]);
        if (!outputs) return Unexpected(outputs.error());

        const auto logits = float_output(*outputs, "outputs");
        if (!logits) return Unexpected(logits.error());
        // Both new states are checked on blank steps too, before the choice is made, though only
        // an emitted token adopts them.
        Ort::Value* next1 = outputs->find("output_states_1");
        if (next1 == nullptr) return Unexpected(EngineError::inference("Missing output: output_states_1"));
        const auto view1 = float_view(*next1, "output_states_1");
        if (!view1) return Unexpected(view1.error());
        Ort::Value* next2 = outputs->find("output_states_2");
        if (next2 == nullptr) return Unexpected(EngineError::inference("Missing output: output_states_2"));
        const auto view2 = float_view(*next2, "output_states_2");
        if (!view2) return Unexpected(view2.error());
        if (auto ok = require_3d(*view1, "output_states_1"); !ok) return Unexpected(ok.error());
        if (auto ok = require_3d(*view2, "output_states_2"); !ok) return Unexpected(ok.error());

        // The logit row is the first entry along the batch axis; a tensor
        // without that axis or with no entry on it has no row to read.
        if (logits->shape.empty() || logits->shape[0] <= 0) {
            return Unexpected(EngineError::inference(
                fmt::format("Decoder output has no logit row: shape [{}]", fmt::join(logits->shape, ", "))));
        }
        // A shape of [1, 1, 1, 1030] gives a row of 1030; with a vocabulary of 1025, pick_token
        // looks at the first 1025 only.
        const std::size_t row_length = logits->count / static_cast<std::size_t>(logits->shape[0]);
        const std::uint32_t token =
            pick_token(std::span(logits->data, row_length), model.vocab_size, model.blank_idx);

        // Blank emits nothing: the frame advances, and the next step reuses the old states and
        // last token while this run's new states are dropped.
        if (token == model.blank_idx) {
            ++t;
            emitted_at_frame = 0;
            continue;
        }
        // A real token moves the states forward but stays on the same frame, which may emit more.
        state1 = std::move(*next1);
        state2 = std::move(*next2);
        tokens.push_back(static_cast<std::int32_t>(token));
        token_frames.push_back(t);
        // The cap guarantees an end: a frame takes at most 10 runs, so 25 frames take at most 250,
        // even if the model never picks blank.
        if (++emitted_at_frame == kMaxTokensPerFrame) {
            ++t;
            emitted_at_frame = 0;
        }
    }

    DecodeOutput out;
    // Every id here came from pick_token and lies below the vocabulary size, so none is skipped
    // and texts and times match by position.
    out.tokens = token_texts(tokens, model.vocab);
    std::string joined;
    for (const auto& text : out.tokens) joined += text;
    // Cleaning works on the joined text; out.tokens keeps the raw pieces.
    out.text = clean_transcript(joined);
    out.timestamps = frame_times(token_frames);
    return out;
}

std::expected<std::vector<DecodeOutput>, EngineError> recognize(ModelParts& model, const Waveforms& waveforms,
                                                               std::span<const std::int64_t> waveforms_lens) {
    const std::array<std::int64_t, 2> wave_shape{static_cast<std::int64_t>(waveforms.batch),
                                                 static_cast<std::int64_t>(waveforms.length)};
    const std::array<std::int64_t, 1> lens_shape{static_cast<std::int64_t>(waveforms_lens.size())};
    const std::array<Ort::Value, 2> pre_inputs{
        tensor_over(waveforms.samples.data(), waveforms.samples.size(), wave_shape),
        tensor_over(waveforms_lens.data(), waveforms_lens.size(), lens_shape),
    };
    constexpr std::array<const char*, 2> kPreNames{"waveforms", "waveforms_lens"};
    auto pre = run_session(model.preprocessor, kPreNames, pre_inputs);
    if (!pre) return Unexpected(pre.error());
    // Both outputs are confirmed here because the results of find are dereferenced below.
    if (auto ok = float_output(*pre, "features"); !ok) return Unexpected(ok.error());
    if (auto ok = int64_output(*pre, "features_lens"); !ok) return Unexpected(ok.error());

    // The features go on to the encoder as they are, without a copy.
    const std::array<Ort::Value, 2> enc_inputs{std::move(*pre->find("features")),
                                               std::move(*pre->find("features_lens"))};
    constexpr std::array<const char*, 2> kEncNames{"audio_signal", "length"};
    auto enc = run_session(model.encoder, kEncNames, enc_inputs);
    if (!enc) return Unexpected(enc.error());
    const auto encoded = float_output(*enc, "outputs");
    if (!encoded) return Unexpected(encoded.error());
    const auto lengths = int64_output(*enc, "encoded_lengths");
    if (!lengths) return Unexpected(lengths.error());
    // permute_frames reads shape[0] to shape[2] unchecked.
    if (encoded->shape.size() != 3) {
        return Unexpected(inference_error_from_display(ShapeError{fmt::format(
            "incompatible shapes: encoder outputs have {} dimensions, expected 3", encoded->shape.size())}));
    }
    const EncodedFrames frames = permute_frames(*encoded);

    // The smaller count keeps both arrays in range: 4 items with 3 lengths give 3 results.
    const std::size_t items = std::min(frames.batch, lengths->count);
    std::vector<DecodeOutput> results;
    results.reserve(items);
    for (std::size_t b = 0; b < items; ++b) {
        auto item = decode_item(model, frames, b, lengths->data[b]);
        // One failing item fails the whole batch; results already decoded are discarded.
        if (!item) return Unexpected(item.error());
        results.push_back(std::move(*item));
    }
    return results;
}

}  // namespace

std::expected<std::vector<DecodeOutput>, EngineError> recognize_batch(ModelParts& model, const Waveforms& waveforms,
                                                                      std::span<const std::int64_t> waveforms_lens) {
    try {
        return recognize(model, waveforms, waveforms_lens);
    } catch (const Ort::Exception& error) {
        return Unexpected(inference_error_from_runtime(error));
    } catch (const std::bad_alloc&) {
        // Reported as an inference error here, while loading reports it through
        // EngineError::other.
        return Unexpected(EngineError::inference("out of memory"));
    } catch (const std::exception& error) {
        return Unexpected(EngineError::other(error.what()));
    }
}

}  // namespace mendrith::onnx::parakeet
