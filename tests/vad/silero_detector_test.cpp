#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "audio/resample.h"
#include "audio/speech_fixture.h"
#include "vad/silero_detector.h"
#include "vad/trim_silence.h"

namespace selvane {
namespace {

constexpr const char* kSentence =
    "The quick brown fox jumps over the lazy dog. Please send the report to the team before Friday.";

std::vector<float> scores_of(VoiceDetector& detector, const std::vector<float>& x) {
  std::vector<float> out;
  for (std::size_t at = 0; at + kFrameSamples <= x.size(); at += kFrameSamples) {
    out.push_back(detector.score(Frame(x.data() + at, kFrameSamples)));
  }
  return out;
}

float frame_rms(const std::vector<float>& x, std::size_t frame) {
  double sum = 0;
  for (std::size_t i = 0; i < kFrameSamples; ++i) sum += double(x[frame * kFrameSamples + i]) * x[frame * kFrameSamples + i];
  return static_cast<float>(std::sqrt(sum / kFrameSamples));
}

class SileroDetectorTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto loaded = SileroModel::load(SILERO_MODEL_PATH);
    ASSERT_TRUE(loaded) << loaded.error();
    model_ = *loaded;
    auto said = testing_support::speak(kSentence);
    ASSERT_TRUE(said) << "espeak-ng did not produce speech";
    speech_ = to_mono_16k(*said);
  }
  static void TearDownTestSuite() { model_.reset(); }

  std::vector<float> speech_scores() {
    SileroDetector detector(model_);
    return scores_of(detector, speech_);
  }

  static inline std::shared_ptr<const SileroModel> model_;
  static inline std::vector<float> speech_;
};

TEST_F(SileroDetectorTest, ScoresMostVoicedFramesAsSpeech) {
  ASSERT_GT(speech_.size(), 16000u * 3);
  auto scores = speech_scores();
  std::size_t voiced = 0, heard = 0;
  for (std::size_t j = 0; j < scores.size(); ++j) {
    ASSERT_GE(scores[j], 0.0f);
    ASSERT_LE(scores[j], 1.0f);
    if (frame_rms(speech_, j) > 0.05f) {
      ++voiced;
      heard += is_speech(scores[j]) ? 1 : 0;
    }
  }
  ASSERT_GT(voiced, 50u);
  EXPECT_GT(static_cast<double>(heard) / voiced, 0.8) << heard << " of " << voiced << " voiced frames";
}

TEST_F(SileroDetectorTest, ScoresSilenceAndLowNoiseBelowHalf) {
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.003f);
  struct {
    const char* what;
    std::vector<float> audio;
  } cases[] = {{"digital silence", std::vector<float>(16000 * 3, 0.0f)}, {"low noise", std::vector<float>(16000 * 3)}};
  for (float& s : cases[1].audio) s = noise(rng);
  for (const auto& c : cases) {
    SileroDetector detector(model_);
    auto scores = scores_of(detector, c.audio);
    std::size_t speech = 0;
    for (float s : scores) speech += is_speech(s) ? 1 : 0;
    EXPECT_EQ(speech, 0u) << c.what;
  }
}

TEST_F(SileroDetectorTest, DetectorsShareTheModelButNotTheirState) {
  auto alone = speech_scores();
  // Two detectors on two threads at once, each on its own audio, give the
  // same scores as one detector alone: the shared session keeps no state.
  std::vector<float> silence(speech_.size(), 0.0f);
  std::vector<float> from_thread, from_other;
  std::thread a([&] {
    SileroDetector d(model_);
    from_thread = scores_of(d, speech_);
  });
  std::thread b([&] {
    SileroDetector d(model_);
    from_other = scores_of(d, silence);
  });
  a.join();
  b.join();
  EXPECT_EQ(from_thread, alone);
  // A fresh detector starts over: history matters, so scores after speech
  // differ from scores of the same frames on a new detector.
  SileroDetector used(model_);
  scores_of(used, speech_);
  std::vector<float> tail(speech_.end() - 16000, speech_.end());
  SileroDetector fresh(model_);
  EXPECT_NE(scores_of(used, tail), scores_of(fresh, tail));
}

// The model as it is meant to be streamed: 512-sample windows one after the
// other, each with the 64 samples before it (zeros before the start) as
// context, and one state carried from each window to the next.
std::vector<float> plain_stream(const SileroModel& model, const std::vector<float>& audio) {
  std::vector<float> scores;
  SileroModel::State state{};
  for (std::size_t at = 0; at + SileroModel::kWindow <= audio.size(); at += SileroModel::kWindow) {
    std::array<float, SileroModel::kInput> input{};
    for (std::size_t i = 0; i < SileroModel::kInput; ++i) {
      const std::size_t from = at + i;  // audio index + kContext
      input[i] = from >= SileroModel::kContext ? audio[from - SileroModel::kContext] : 0.0f;
    }
    auto score = model.run(input, state);
    EXPECT_TRUE(score) << score.error();
    scores.push_back(score ? *score : -1.0f);
  }
  return scores;
}

TEST_F(SileroDetectorTest, FrameScoresAreThoseOfPlainStreamingBitForBit) {
  // A short recording from the middle of the sentence: twelve frames.
  const std::vector<float> recording(speech_.begin() + 8000, speech_.begin() + 8000 + 12 * kFrameSamples);
  SileroDetector detector(model_);
  const std::vector<float> scores = scores_of(detector, recording);
  ASSERT_EQ(scores.size(), 12u);

  // Odd frames end the windows of the recording itself; even frames end the
  // windows of the recording behind half a window of silence.
  std::vector<float> delayed(SileroModel::kWindow / 2, 0.0f);
  delayed.insert(delayed.end(), recording.begin(), recording.end());
  const std::vector<float> odd = plain_stream(*model_, recording);
  const std::vector<float> even = plain_stream(*model_, delayed);
  std::vector<float> expected;
  for (std::size_t j = 0; j < scores.size(); ++j) expected.push_back(j % 2 ? odd.at(j / 2) : even.at(j / 2));
  EXPECT_EQ(scores, expected);
  EXPECT_TRUE(std::ranges::any_of(scores, is_speech)) << "the recording should hold speech";
}

TEST_F(SileroDetectorTest, TrimKeepsTheSpeechAndDropsLongSilence) {
  const std::size_t pad = 16000 * 2;
  std::vector<float> padded(pad, 0.0f);
  padded.insert(padded.end(), speech_.begin(), speech_.end());
  padded.insert(padded.end(), pad, 0.0f);
  auto trimmed = trim_silence(padded, silero_detector_factory(model_));
  EXPECT_LT(trimmed.size(), padded.size() - pad);  // most of the 4 s of padding went
  EXPECT_GE(trimmed.size(), speech_.size() / 2);
  // Every loud sample of the speech is kept.
  auto loud = [](float s) { return std::fabs(s) > 0.1f; };
  EXPECT_EQ(std::count_if(trimmed.begin(), trimmed.end(), loud),
            std::count_if(speech_.begin(), speech_.end(), loud));
}

TEST(SileroModelLoad, BadFileIsAnErrorNamingIt) {
  auto path = std::filesystem::temp_directory_path() / "selvane-not-a-model.onnx";
  std::ofstream(path) << "not a model";
  auto loaded = SileroModel::load(path);
  std::filesystem::remove(path);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().rfind("voice detector model " + path.string() + ": ", 0), 0u) << loaded.error();
}

TEST(LoadVoiceDetector, MakesDetectorsFromTheFoundModel) {
  auto factory = load_voice_detector(std::filesystem::path(SILERO_MODEL_PATH));
  ASSERT_TRUE(factory) << factory.error();
  std::vector<float> silence(kFrameSamples, 0.0f);
  EXPECT_FALSE(is_speech((*factory)()->score(Frame(silence.data(), kFrameSamples))));
  // Missing everywhere: the error names the file and every place looked at.
  auto missing = load_voice_detector(std::filesystem::path("/nonexistent/silero_vad.onnx"));
  ASSERT_FALSE(missing);
  const auto exe_dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  EXPECT_EQ(missing.error(), "voice detector model silero_vad.onnx missing (looked for /nonexistent/silero_vad.onnx, " +
                                 (exe_dir / "models" / "silero_vad.onnx").string() + ", " +
                                 (exe_dir.parent_path() / "share" / "selvane" / "silero_vad.onnx").string() + ")");
}

TEST(FindSileroModel, PrefersTheGivenFile) {
  EXPECT_EQ(find_silero_model(std::filesystem::path(SILERO_MODEL_PATH)), std::filesystem::path(SILERO_MODEL_PATH));
  // Nothing beside the test executable.
  EXPECT_EQ(find_silero_model(std::filesystem::path("/nonexistent/silero_vad.onnx")), std::nullopt);
  EXPECT_EQ(find_silero_model(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace selvane
