/*
 * Pins to_mono_16k down from three sides: a table of exact sample values, the output length at
 * several rates, and a ramp that shows where interpolated samples land. The table compares floats
 * with ==, so reordering the arithmetic in the resampler can fail a case even when the difference
 * is only rounding. Input samples are interleaved, with rate and channel count beside them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/resample.h"

namespace selvane {
namespace {

struct ResampleCase {
  // Also becomes the test name, so two cases must still differ once spaces and punctuation turn
  // into underscores.
  const char* what;
  CapturedAudio in;
  std::vector<float> want;
};

class ToMono16k : public testing::TestWithParam<ResampleCase> {};

TEST_P(ToMono16k, GivesTheExpectedSamples) {
  const auto& c = GetParam();
  EXPECT_EQ(to_mono_16k(c.in), c.want);  // bit-exact: the arithmetic is fixed
}

// At 48 kHz the ratio is 3, so three stereo frames averaging 0.5, 0.75 and 0 give one output, 0.5.
// At 8 kHz the ratio is 0.5: outputs sit at 0, 0.5, 1 and 1.5, and the last has no right
// neighbour, so it takes the final sample.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToMono16k,
    testing::Values(
        ResampleCase{"channels 0 read as 1", {{0.1f, 0.2f, 0.3f}, 16000, 0}, {0.1f, 0.2f, 0.3f}},
        ResampleCase{"incomplete last frame dropped", {{1.0f, 3.0f, 2.0f, 4.0f, 9.0f}, 16000, 2}, {2.0f, 3.0f}},
        ResampleCase{"fewer samples than channels", {{1.0f, 2.0f}, 16000, 3}, {}},
        ResampleCase{"empty at 16 kHz", {{}, 16000, 1}, {}},
        ResampleCase{"empty at 44.1 kHz", {{}, 44100, 2}, {}},
        ResampleCase{"empty at 8 kHz", {{}, 8000, 1}, {}},
        ResampleCase{"16 kHz is the downmix alone", {{0.25f, 0.75f, 0.5f, 1.0f}, 16000, 2}, {0.5f, 0.75f}},
        ResampleCase{"48 kHz stereo", {{0.25f, 0.75f, 0.5f, 1.0f, -0.5f, 0.5f}, 48000, 2}, {0.5f}},
        ResampleCase{"8 kHz upsampling repeats the last value", {{0.0f, 1.0f}, 8000, 1}, {0.0f, 0.5f, 1.0f, 1.0f}},
        ResampleCase{"three channels divide by 3 in f32",
                     {{0.1f, 0.2f, 0.4f}, 16000, 3},
                     {((0.1f + 0.2f) + 0.4f) / 3.0f}},
        ResampleCase{"one frame at 44.1 kHz gives none", {{0.5f}, 44100, 1}, {}},
        // Output j sits at input position j × 2.75625: between inputs 2 and 3,
        // 5 and 6, 8 and 9, the later one weighing 0.75625, 0.5125, 0.26875
        // (each rounded to f32). -0.0249999762 is what f32 arithmetic gives
        // for 1 - 2 × 0.5125, not -0.025.
        ResampleCase{"44.1 kHz stereo interpolates exactly",
                     {{0.5f, 0.5f, 0.25f, -0.25f, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f, -0.5f, 1.5f, 0.5f, -1.0f, -1.0f,
                       0.0f, 0.5f, 0.5f, 0.0f, 1.0f, 0.5f, 0.0f, -0.5f, 0.25f, 0.25f},
                      44100,
                      2},
                     {0.5f, 0.756250024f, -0.0249999762f, 0.384375006f}}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& ch : name) {
        // googletest wants letters, digits and underscores in the name; the cast keeps isalnum
        // defined for negative char values.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(ToMono16kLength, FollowsTheRatioRoundedDown) {
  // want is frames * 16000 / rate rounded down: 7 frames at 32000 Hz is 3.5, giving 3, and 2
  // frames at 48000 Hz is 0.67, giving none.
  struct {
    std::uint32_t rate;
    std::size_t frames;
    std::size_t want;
  } cases[] = {{44100, 44100, 16000}, {44100, 441, 160}, {44100, 1, 0},
               {48000, 48000, 16000}, {48000, 2, 0},     {22050, 22050, 16000},
               {8000, 3, 6},          {32000, 7, 3}};
  for (const auto& c : cases) {
    CapturedAudio in{std::vector<float>(c.frames * 2, 0.25f), c.rate, 2};
    auto out = to_mono_16k(in);
    EXPECT_EQ(out.size(), c.want) << c.rate << " Hz, " << c.frames << " frames";
    for (float s : out) ASSERT_EQ(s, 0.25f);
  }
}

TEST(ToMono16kInterpolation, FollowsALinearRamp) {
  // At 44.1 kHz every output lands between two input samples: a ramp must come
  // back as the ramp evaluated at j * ratio (within f32 rounding).
  std::vector<float> ramp(4410);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 4410.0f;
  auto out = to_mono_16k({ramp, 44100, 1});
  ASSERT_EQ(out.size(), 1600u);
  for (std::size_t j = 0; j < out.size(); ++j) {
    // The last output, j = 1599, sits at 4407.24, short of the last input index 4409, so the
    // end-of-input repeat plays no part here.
    double pos = static_cast<double>(j) * (44100.0 / 16000.0);
    EXPECT_NEAR(out[j], pos / 4410.0, 1e-6) << j;
  }
}

}  // namespace
}  // namespace selvane
