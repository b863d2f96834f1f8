/*
 * Runs the Whisper path of the engine from loading a model through transcription to its error
 * texts. The fixture tests share one engine, loaded once for the suite, and some also take the
 * whisper context out of it to call transcribe_whisper without the dispatch. The other tests need
 * no working model: they hand load_whisper_model paths it must refuse and check the error-code and
 * thread-count mappings as tables.
 */
#include "engine/whisper_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/dispatch.h"
#include "engine/engine_choice.h"
#include "../support/temp_dir.h"

namespace selvane::engine {
namespace {

using ::selvane::testing::TempDir;

// Adds a weak higher sine to a 440 Hz one at 16000 samples a second, so 32000 samples are two
// seconds and 1600 a tenth of a second. The sum stays within 0.35 of zero.
std::vector<float> tone(size_t n) {
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i)
    out[i] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / 16000.0f) +
             0.05f * std::sin(static_cast<float>(i) * 0.37f);
  return out;
}

// One load of the fixture for the whole suite; two decoding threads as on
// the CI machine.
class WhisperPathTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    set_machine_probe(MachineProbe{[] { return 4u; }, [] { return false; }});
    auto loaded = load_whisper_model(WHISPER_TEST_MODEL);
    // A failed load returns here with engine_ still null, which the ASSERT_NE at the start of the
    // first two tests reports instead of dereferencing it.
    ASSERT_TRUE(loaded) << loaded.error();
    engine_ = new Engine(std::move(*loaded));
  }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
    // The probe is global, so it is cleared here to keep the fixed answers from reaching suites
    // that run later in the same process.
    set_machine_probe(std::nullopt);
  }
  // Static because GoogleTest builds a new fixture object for each test, while the loaded model
  // has to last for the whole suite.
  static Engine* engine_;
};
Engine* WhisperPathTest::engine_ = nullptr;

TEST_F(WhisperPathTest, FixtureModelDecodesToTrimmedText) {
  ASSERT_NE(engine_, nullptr);
  ::testing::internal::CaptureStderr();
  auto text = engine_transcribe(*engine_, tone(32000), "en");
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(text) << text.error();
  // The fixture's vocabulary is " w<id>": segments joined, then trimmed.
  ASSERT_FALSE(text->empty());
  // Each token brings its own leading space, so a 'w' in front shows the first space was trimmed,
  // and a double space would show a separator added between segments.
  EXPECT_EQ(text->front(), 'w') << *text;
  EXPECT_NE(text->back(), ' ');
  EXPECT_EQ(text->find("  "), std::string::npos);
  EXPECT_EQ(diagnostics, "") << "whisper.cpp must print nothing of its own";
}

TEST_F(WhisperPathTest, ShortestUtteranceIs1600Samples) {
  ASSERT_NE(engine_, nullptr);
  const auto& context = std::get<Engine::Whisper>(engine_->kind()).context;
  auto too_short = engine_transcribe(*engine_, tone(1599), "en");
  ASSERT_FALSE(too_short);
  EXPECT_EQ(too_short.error(), "utterance too short");
  // The length check holds below the dispatch too: the direct call refuses the same 1599 samples
  // with the same text.
  auto direct = transcribe_whisper(context, tone(1599), "en");
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error(), "utterance too short");
  auto enough = engine_transcribe(*engine_, tone(1600), "en");
  EXPECT_TRUE(enough) << enough.error();
}

TEST_F(WhisperPathTest, ContextOutlivesTheEngineThatLoadedIt) {
  auto second = load_whisper_model(WHISPER_TEST_MODEL);
  ASSERT_TRUE(second) << second.error();
  // A copy of the shared_ptr, not a reference as in the other tests: a reference would dangle once
  // the engine's content is replaced below.
  std::shared_ptr<whisper_context> context = std::get<Engine::Whisper>(second->kind()).context;
  *second = Engine(Engine::Groq{"k"});  // the engine lets go of its handle
  auto text = transcribe_whisper(context, tone(16000), "en");
  EXPECT_TRUE(text) << text.error();
}

TEST_F(WhisperPathTest, LanguageWithNulIsRefused) {
  const auto& context = std::get<Engine::Whisper>(engine_->kind()).context;
  // The explicit length of 3 keeps the NUL and the 'n' in the view; built from the literal alone
  // it would stop at the NUL and be just "e".
  auto text = transcribe_whisper(context, tone(16000), std::string_view("e\0n", 3));
  EXPECT_FALSE(text);
}

TEST(WhisperLoad, UnloadableFilesGiveTheLoadError) {
  TempDir dir;
  // The fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 rng(3);
  std::string noise(64 * 1024, '\0');
  for (auto& c : noise) c = static_cast<char>(rng());
  const auto random_file = dir.touch("ggml-base.bin", noise);
  const auto empty_file = dir.touch("empty.bin", "");
  const auto text_file = dir.touch("notes.bin", "not a model at all\n");
  // A missing file gives the same text as one with bad content, so callers cannot tell the two
  // apart from the message.
  for (const auto& path : {random_file, empty_file, text_file, dir.path() / "missing.bin"}) {
    auto engine = load_whisper_model(path);
    ASSERT_FALSE(engine) << path;
    EXPECT_EQ(engine.error(), "load model: Failed to create a new whisper context.") << path;
  }
}

TEST(WhisperLoad, PathThatIsNotUtf8IsABadPath) {
  // The byte 0xFF occurs in no valid UTF-8 text. The separate message shows that the path is
  // refused before it counts as a failed load.
  auto engine = load_whisper_model(std::filesystem::path("/tmp/model-\xff.bin"));
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(), "bad model path");
}

TEST(WhisperErrors, ResultCodesMapAsListed) {
  struct Case {
    int code;
    const char* text;
  };
  // The sign matters: 7 is the encoder failure, while -7 falls into the generic text that carries
  // the code.
  const Case cases[] = {
      {0, ""},
      {-1, "Failed to calculate the spectrogram for some reason."},
      {7, "Failed to run the encoder."},
      {8, "Failed to run the decoder."},
      {-2, "Generic whisper error. Varies depending on the function. Error code: -2"},
      {-6, "Generic whisper error. Varies depending on the function. Error code: -6"},
      {-7, "Generic whisper error. Varies depending on the function. Error code: -7"},
      {-8, "Generic whisper error. Varies depending on the function. Error code: -8"},
  };
  for (const auto& c : cases) EXPECT_EQ(whisper_error_text(c.code), c.text) << c.code;
}

TEST(WhisperErrors, ThreadCountLeavesTwoProcessorsFree) {
  struct Case {
    unsigned processors;
    int threads;
  };
  // The count is processors minus two but at least 2: 5 gives 3 and 32 gives 30, while 1, 2 and 4
  // all give 2. A processor count of 0 has its own answer, 4.
  const Case cases[] = {{0, 4}, {1, 2}, {2, 2}, {4, 2}, {5, 3}, {8, 6}, {32, 30}};
  for (const auto& c : cases) EXPECT_EQ(whisper_thread_count(c.processors), c.threads) << c.processors;
}

}  // namespace
}  // namespace selvane::engine
