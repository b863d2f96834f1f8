// The engine on the tiny fixture models: a known decode, and the error of
// each broken variant.
#include "mendrith/parakeet.h"
#include "onnx/parakeet/model_parts.h"
#include "onnx/parakeet/recognize.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace mendrith::onnx::parakeet;
using mendrith::log::Level;
using mendrith_test::CapturedLog;
using mendrith_test::TempDir;

namespace {

// Each variant is a subfolder that is loaded as a complete model directory.
const std::filesystem::path kFixtures = PARAKEET_FIXTURES;

// One second of a steady tone: twelve encoder frames with sound in every one.
std::vector<float> tone(std::size_t samples = 16000) {
    // The wave repeats about every 126 samples, so an encoder frame of 1280 samples (0.08 s at 16
    // kHz) holds some ten cycles and none falls silent.
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i) out[i] = 0.5f * std::sin(static_cast<float>(i) * 0.05f);
    return out;
}

// For variants that are expected to load; tests about load errors call load_parakeet_model
// themselves. Int8 matches the file names in the fixture folders.
ParakeetModel load(const std::string& variant) {
    auto model = load_parakeet_model(kFixtures / variant, Quantization::Int8);
    EXPECT_TRUE(model) << model.error().text();
    return std::move(*model);
}


// The fixture emits (see make_parakeet_fixture.py): frame 1 " Hel" "lo";
// frame 3 " world" "."; frame 6 " How" " are" " you" "?"; frame 7 the digit
// of the tokens emitted so far (8); frame 9 " la" ten times.
const std::vector<std::string> kTokens{" Hel", "lo", " world", ".", " How", " are", " you", "?", " 8",
                                       " la", " la", " la", " la", " la", " la", " la", " la", " la", " la"};
// kTokens joined in order, without the space that opens the first one.
const char* const kText = "Hello world. How are you? 8 la la la la la la la la la la";
// The float times of frames 1, 3, 6, 7, 9 (frame x 0.08f in single precision).
const float kF1 = 0x1.47ae14p-4f, kF3 = 0x1.eb851ep-3f, kF6 = 0x1.eb851ep-2f, kF7 = 0x1.1eb852p-1f,
            kF9 = 0x1.70a3d6p-1f;
// The last token has no later start to end at, so it is given 0.05 s after its own start.
const float kF9End = 0x1.8a3d70p-1f;  // kF9 + 0.05f

}  // namespace

TEST(ParakeetModel, LoadsFixtureAndLogs) {
    // The capture has to exist before the load, since the lines checked below are written while
    // loading.
    CapturedLog log;
    auto model = load_parakeet_model(kFixtures / "good", Quantization::Int8);
    ASSERT_TRUE(model) << model.error().text();
    EXPECT_EQ(model->vocab_size(), 21u);
    // The ids run from 0 to 20, so the blank is the last of the 21 entries.
    EXPECT_EQ(model->blank_idx(), 20u);
    EXPECT_EQ(model->vocab()[1], " Hel");
    EXPECT_TRUE(log.has(Level::Info, "mendrith::onnx::parakeet", "Loaded vocabulary with 21 tokens, blank_idx=20"));
    EXPECT_TRUE(log.has(Level::Info, "mendrith::onnx::session",
                        "Loading int8 model: " + (kFixtures / "good" / "encoder-model.int8.onnx").string()));
    // A dimension of -1 is one the model leaves open; its name stands at the same place in
    // dimension_symbols.
    EXPECT_TRUE(log.has(Level::Info, "mendrith::onnx::session",
                        "Model input: name=waveforms, type=Tensor { ty: Float32, shape: [-1, -1], "
                        "dimension_symbols: [\"batch\", \"samples\"] }"));
    EXPECT_TRUE(log.has(Level::Info, "mendrith::onnx::session",
                        "Model output: name=features_lens, type=Tensor { ty: Int64, shape: [-1], "
                        "dimension_symbols: [\"batch\"] }"));
}

TEST(ParakeetModel, DecodesKnownSequenceWithTokenSegments) {
    auto model = load("good");
    const auto result = transcribe_samples(model, tone());
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->text, kText);
    ASSERT_TRUE(result->segments);
    const auto& segments = *result->segments;
    ASSERT_EQ(segments.size(), kTokens.size());
    // Tokens emitted on the same frame share its time, so the starts repeat: two at frame 1, two
    // at frame 3, four at frame 6, one at frame 7 and ten at frame 9.
    const std::vector<float> starts{kF1, kF1, kF3, kF3, kF6, kF6, kF6, kF6, kF7,
                                    kF9, kF9, kF9, kF9, kF9, kF9, kF9, kF9, kF9, kF9};
    for (std::size_t i = 0; i < segments.size(); ++i) {
        EXPECT_EQ(segments[i].text, kTokens[i]) << i;
        EXPECT_EQ(segments[i].start, starts[i]) << i;
        // A token ends where the next one starts, which makes " Hel" zero long (kF1 to kF1), while
        // "lo" lasts from kF1 to kF3.
        const float end = i + 1 < starts.size() ? starts[i + 1] : kF9End;
        EXPECT_EQ(segments[i].end, end) << i;
    }
}

TEST(ParakeetModel, WordAndSentenceSegments) {
    auto model = load("good");
    const auto words = transcribe_with_timestamps(model, tone(), Granularity::Word);
    ASSERT_TRUE(words) << words.error().text();
    EXPECT_EQ(words->text, kText);
    ASSERT_EQ(words->segments->size(), 16u);  // Hello world. How are you? 8 and ten "la"
    // A word runs from the start of its first token to the end of its last, so "Hello" takes kF1
    // from " Hel" and kF3 from "lo".
    EXPECT_EQ(words->segments->at(0), (TranscriptionSegment{"Hello", kF1, kF3}));
    EXPECT_EQ(words->segments->at(1), (TranscriptionSegment{"world.", kF3, kF6}));
    EXPECT_EQ(words->segments->at(4), (TranscriptionSegment{"you?", kF6, kF7}));
    EXPECT_EQ(words->segments->back(), (TranscriptionSegment{"la", kF9, kF9End}));

    const auto sentences = transcribe_with_timestamps(model, tone(), Granularity::Sentence);
    ASSERT_TRUE(sentences) << sentences.error().text();
    // "8" and the ten "la" contain no sentence mark, so they stay together and form the last
    // sentence when the tokens run out.
    EXPECT_EQ(*sentences->segments,
              (std::vector<TranscriptionSegment>{{"Hello world.", kF1, kF6},
                                                 {"How are you?", kF6, kF7},
                                                 {"8 la la la la la la la la la la", kF7, kF9End}}));
}

TEST(ParakeetModel, BatchDecodesEachItemFromZeroStates) {
    auto model = load("good");
    // items 0 and 1 the tone, item 2 silent but for frames 2 to 4 (its
    // script starts at frame 2, so it says "Hello" at frame 3). Item 1 counts
    // 8 tokens and item 2 starts from the blank target only when every item
    // begins afresh.
    const std::size_t n = 16000;
    // The samples lie item after item in one vector: item i starts at i * n, and anything not
    // copied below stays silent.
    Waveforms waves{std::vector<float>(3 * n, 0.0f), 3, n};
    const auto sound = tone();
    std::copy(sound.begin(), sound.end(), waves.samples.begin());
    std::copy(sound.begin(), sound.end(), waves.samples.begin() + n);
    // At 1280 samples a frame, 2560 is the start of frame 2 and 6400 the end of frame 4.
    std::copy(sound.begin() + 2560, sound.begin() + 6400, waves.samples.begin() + 2 * n + 2560);
    // All three lengths are full, so the silence of item 2 counts as audio and not as padding to
    // be cut off.
    const std::int64_t lens[3] = {n, n, n};
    const auto out = recognize_batch(model.parts(), waves, lens);
    ASSERT_TRUE(out) << out.error().text();
    ASSERT_EQ(out->size(), 3u);
    EXPECT_EQ((*out)[0].text, kText);
    EXPECT_EQ((*out)[1].text, kText);
    // Its ninth token is " 8", the digit that would change if the decoder state of item 0 carried
    // over.
    EXPECT_EQ((*out)[1].tokens, kTokens);
    // With the script starting at frame 2, its frame 1 lands on frame 3. " world" would land on
    // frame 5, where the sound has already stopped.
    EXPECT_EQ((*out)[2].tokens, (std::vector<std::string>{" Hel", "lo"}));
    EXPECT_EQ((*out)[2].timestamps, (std::vector<float>{kF3, kF3}));
}

TEST(ParakeetModel, SilenceShortAudioAndPadding) {
    auto model = load("good");
    // fewer than 8 feature frames: encoded length 0, the decoder is never run
    const auto short_audio = transcribe_samples(model, tone(1000));
    ASSERT_TRUE(short_audio) << short_audio.error().text();
    EXPECT_EQ(short_audio->text, "");
    EXPECT_TRUE(short_audio->segments->empty());

    // A full second has encoder frames to decode, unlike the short audio above, yet silence must
    // still give no text.
    const auto silent = transcribe_samples(model, std::vector<float>(16000, 0.0f));
    ASSERT_TRUE(silent) << silent.error().text();
    EXPECT_EQ(silent->text, "");

    // 250 ms of leading silence: frames 0 to 2 are silent and the script
    // starts at frame 3, so everything comes three frames later and the
    // shorter tone leaves no room for the ten "la"
    const auto padded_samples = prepend_silence(tone(12000), 250);
    // 250 ms at 16 samples a millisecond is 4000, and with the 12000 of the tone the length is
    // again one second.
    ASSERT_EQ(padded_samples.size(), 16000u);
    const auto padded = transcribe_samples(model, padded_samples);
    ASSERT_TRUE(padded) << padded.error().text();
    // The twelve frames end at frame 11: the digit moves from frame 7 to 10 and still fits, while
    // the "la" would move from frame 9 to 12.
    EXPECT_EQ(padded->text, "Hello world. How are you? 8");
    const float frame4 = 0x1.47ae14p-2f;  // 4 x 0.08f
    // transcribe_samples gives token segments, and "lo" comes on the same frame, so " Hel" starts
    // and ends at frame 4.
    EXPECT_EQ(padded->segments->front(), (TranscriptionSegment{" Hel", frame4, frame4}));
    // 80 ms: only frame 0 is silent and the script starts at frame 1
    const auto early = transcribe_samples(model, prepend_silence(tone(14720), 80));
    ASSERT_TRUE(early) << early.error().text();
    EXPECT_EQ(early->text, kText);
}

TEST(ParakeetModel, PrependSilence) {
    // The value 0.25 differs from silence, so the two checks below show where the padding ends and
    // that the samples after it are unchanged.
    const std::vector<float> samples(1000, 0.25f);
    const auto out = prepend_silence(samples, 250);
    ASSERT_EQ(out.size(), 5000u);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 4000, [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(std::all_of(out.begin() + 4000, out.end(), [](float v) { return v == 0.25f; }));
    // A padding of 0 ms returns the samples as they came, with nothing added.
    EXPECT_EQ(prepend_silence(samples, 0), samples);
}

TEST(ParakeetModel, BrokenVariantsGiveTheirErrors) {
    // An encoded length is checked on both sides against the 12 frames the encoder returned: 15
    // would lead the decoder past them, and -13 is no length at all. An i32 length is refused and
    // not converted to i64.
    const struct {
        const char* variant;
        const char* text;
    } cases[] = {
        {"missing_output", "inference error: Missing output: output_states_2"},
        {"state_sequence", "inference error: Failed to get tensor shape for input_states_1"},
        {"dynamic_state", "inference error: State input input_states_1 has no fixed shape: [2, -1, -1]"},
        {"long_lengths", "inference error: Encoded length 15 of item 0 is outside 0..12"},
        {"negative_lengths", "inference error: Encoded length -13 of item 0 is outside 0..12"},
        {"pre_missing_lens", "inference error: Missing output: features_lens"},
        {"enc_missing_lengths", "inference error: Missing output: encoded_lengths"},
        {"lengths_i32", "inference error: Cannot extract a tensor of i64 from output 'encoded_lengths' holding i32"},
        {"enc_2d", "inference error: incompatible shapes: encoder outputs have 2 dimensions, expected 3"},
        {"state_2d", "inference error: incompatible shapes: output_states_1 has 2 dimensions, expected 3"},
        {"logits_empty", "inference error: Decoder output has no logit row: shape [0, 1, 1, 26]"},
    };
    for (const auto& c : cases) {
        auto model = load_parakeet_model(kFixtures / c.variant, Quantization::Int8);
        // These variants all have to load: their faults show up when audio is transcribed, not
        // when the files are opened.
        ASSERT_TRUE(model) << c.variant << ": " << model.error().text();
        const auto result = transcribe_samples(*model, tone());
        ASSERT_FALSE(result) << c.variant;
        EXPECT_EQ(result.error().kind(), mendrith::onnx::parakeet::EngineErrorKind::Inference) << c.variant;
        EXPECT_EQ(result.error().text(), c.text) << c.variant;
    }
}

TEST(ParakeetModel, StateInputsAreCheckedEvenWithoutFrames) {
    // encoded length 0: no decoder run, yet the declared states are looked up
    const struct {
        const char* variant;
        const char* text;
    } cases[] = {
        {"state_sequence", "inference error: Failed to get tensor shape for input_states_1"},
        {"missing_state_input", "inference error: Missing input: input_states_1"},
    };
    for (const auto& c : cases) {
        auto model = load(c.variant);
        const auto result = transcribe_samples(model, tone(1000));
        ASSERT_FALSE(result) << c.variant;
        EXPECT_EQ(result.error().text(), c.text);
    }
}

TEST(ParakeetModel, LoadErrors) {
    // vocabulary without <blk>
    const auto no_blank = load_parakeet_model(kFixtures / "no_blank", Quantization::Int8);
    ASSERT_FALSE(no_blank);
    // Faults in the vocabulary are of kind Io, whether the file is missing or its content is
    // wrong; a model file that cannot be opened is of kind Inference, as the last case shows.
    EXPECT_EQ(no_blank.error().kind(), EngineErrorKind::Io);
    EXPECT_EQ(no_blank.error().text(), "Missing <blk> token in vocabulary");

    TempDir dir;
    // Everything the int8 model needs except vocab.txt, so the vocabulary is the sole cause of the
    // next two errors.
    for (const char* file : {"nemo128.onnx", "encoder-model.int8.onnx", "decoder_joint-model.int8.onnx"}) {
        std::filesystem::copy_file(kFixtures / "good" / file, dir.path() / file);
    }
    // no vocab.txt: the operating system's message
    const auto no_vocab = load_parakeet_model(dir.path(), Quantization::Int8);
    ASSERT_FALSE(no_vocab);
    EXPECT_EQ(no_vocab.error().kind(), EngineErrorKind::Io);
    EXPECT_EQ(no_vocab.error().text(), std::strerror(ENOENT));

    // a blank id beyond 32 bits is refused, not truncated
    dir.write("vocab.txt", "a 0\n<blk> 4294967296\n");
    const auto huge = load_parakeet_model(dir.path(), Quantization::Int8);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().kind(), EngineErrorKind::Io);

    // neither the int4 nor the plain file: ONNX Runtime's error
    dir.write("vocab.txt", "a 0\n<blk> 1\n");
    const auto missing = load_parakeet_model(dir.path(), Quantization::Int4);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), EngineErrorKind::Inference);
    // Just the prefix is compared, because the rest is ONNX Runtime's own wording.
    EXPECT_TRUE(missing.error().text().starts_with("inference error: ")) << missing.error().text();
}

TEST(ParakeetModel, FallsBackToPlainFiles) {
    TempDir dir;
    for (const char* file : {"nemo128.onnx", "vocab.txt"}) {
        std::filesystem::copy_file(kFixtures / "good" / file, dir.path() / file);
    }
    // The int8 models are stored under the plain names, so asking for Int8 finds no .int8 file and
    // has to fall back for both the encoder and the decoder.
    std::filesystem::copy_file(kFixtures / "good" / "encoder-model.int8.onnx", dir.path() / "encoder-model.onnx");
    std::filesystem::copy_file(kFixtures / "good" / "decoder_joint-model.int8.onnx",
                               dir.path() / "decoder_joint-model.onnx");
    CapturedLog log;
    auto model = load_parakeet_model(dir.path(), Quantization::Int8);
    ASSERT_TRUE(model) << model.error().text();
    EXPECT_TRUE(log.has(Level::Warn, "mendrith::onnx::session",
                        "int8 model not found at " + (dir.path() / "encoder-model.int8.onnx").string() +
                            ", falling back to encoder-model.onnx"));
    // Decoding the known text shows that the files reached by the fallback were really loaded, not
    // just that their paths were logged.
    const auto result = transcribe_samples(*model, tone());
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->text, kText);
}
