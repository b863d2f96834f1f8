/*
 * Checks which part of the input trim_silence and speech_span keep, with scores scripted by frame
 * number in place of a model. Each sample holds its own index, so equal contents also prove equal
 * position. One table drives both functions, which part ways where no whole frame is speech:
 * trim_silence returns the whole input, speech_span returns nullopt. Further tests pin the score
 * threshold and how frames reach the detector.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <optional>
#include <set>
#include <vector>

#include "vad/scripted_detector.h"
#include "vad/trim_silence.h"

namespace selvane {
namespace {

// Samples whose value is their own index, so the kept span shows where it came from.
std::vector<float> numbered(std::size_t n) {
  std::vector<float> x(n);
  std::iota(x.begin(), x.end(), 0.0f);
  return x;
}

// The script holds its own copy of the set, so the factory stays usable after this call returns.
DetectorFactory speech_in(std::set<std::size_t> frames, float speech = 0.9f, float silence = 0.1f) {
  return scripted_detector_factory(
      [frames, speech, silence](std::size_t i, Frame) { return frames.contains(i) ? speech : silence; });
}

struct TrimCase {
  const char* what;
  std::size_t length;
  std::set<std::size_t> speech_frames;
  std::size_t want_first;  // first kept sample
  std::size_t want_end;    // one past the last kept sample
};

class TrimSilence : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimSilence, KeepsTheSpanAroundTheSpeech) {
  const auto& c = GetParam();
  auto x = numbered(c.length);
  auto got = trim_silence(x, speech_in(c.speech_frames));
  std::vector<float> want(x.begin() + static_cast<std::ptrdiff_t>(c.want_first),
                          x.begin() + static_cast<std::ptrdiff_t>(c.want_end));
  EXPECT_EQ(got, want);
  // The same span, or nothing where no whole frame is speech.
  const bool speech = c.length >= kFrameSamples && !c.speech_frames.empty();
  EXPECT_EQ(speech_span(x, speech_in(c.speech_frames)), speech ? std::optional(want) : std::nullopt);
}

// Twelve frames stay on each side of the speech: frames 20 to 30 keep (20 - 12) * 256 = 2048 up to
// (30 + 13) * 256 = 11008. F counts the whole frames: 25650 samples make 100, and speech in frame
// 87 reaches 87 + 13 = 100, so the 50 leftover samples stay too.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrimSilence,
    testing::Values(
        TrimCase{"empty input", 0, {}, 0, 0},
        TrimCase{"255 samples are returned unchanged", 255, {0}, 0, 255},
        TrimCase{"no speech returns everything", 25600, {}, 0, 25600},
        TrimCase{"speech only in frame 0", 25600, {0}, 0, 3328},
        TrimCase{"speech in frames 20 to 30", 25600, {20, 25, 30}, 2048, 11008},
        TrimCase{"first speech at frame 12 starts at 0", 25600, {12}, 0, 25 * 256},
        TrimCase{"first speech at frame 13 keeps 12 frames before", 25600, {13}, 256, 26 * 256},
        TrimCase{"speech in frame 95 runs to the end with the tail", 25700, {95}, 21248, 25700},
        TrimCase{"last speech in frame 87 reaches F, tail included", 25650, {87}, 75 * 256, 25650},
        TrimCase{"last speech in frame 86 stops one frame short of F", 25650, {86}, 74 * 256, 99 * 256},
        TrimCase{"single whole frame with speech", 300, {0}, 0, 300}),
    [](const auto& info) {
      std::string name = info.param.what;
      // gtest wants unique names of letters, digits and underscores, so two cases must differ in
      // more than punctuation.
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(TrimSilenceThreshold, ExactlyHalfIsNotSpeech) {
  auto x = numbered(25600);
  EXPECT_EQ(trim_silence(x, speech_in({50}, 0.5f, 0.0f)), x);
  // The next float above 0.5 counts: frames 38 to 62 stay, 25 in all.
  EXPECT_EQ(trim_silence(x, speech_in({50}, std::nextafter(0.5f, 1.0f), 0.0f)).size(), 25u * 256);
}

TEST(TrimSilenceDetector, ScoresEachWholeFrameOnceInOrderOnAFreshDetector) {
  std::vector<std::size_t> seen_first_sample;
  int detectors = 0;
  DetectorFactory factory = [&]() -> std::unique_ptr<VoiceDetector> {
    ++detectors;
    return std::make_unique<ScriptedDetector>([&](std::size_t, Frame f) {
      seen_first_sample.push_back(static_cast<std::size_t>(f[0]));
      return 0.0f;
    });
  };
  // The 100 samples after the third frame are never scored.
  auto x = numbered(256 * 3 + 100);
  trim_silence(x, factory);
  EXPECT_EQ(seen_first_sample, (std::vector<std::size_t>{0, 256, 512}));
  trim_silence(x, factory);
  EXPECT_EQ(detectors, 2);
}

}  // namespace
}  // namespace selvane
