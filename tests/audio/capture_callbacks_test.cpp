/*
 * Calls the input callbacks directly on a CaptureShared, without a stream or a capture thread, and
 * checks the two things they change: the level cell and the sample buffer. The level is the root
 * mean square of the latest block and moves whether or not capturing is on, while samples are
 * appended only when it is on. Sixteen-bit input is scaled to float before either is updated.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/capture_shared.h"

namespace selvane {
namespace {

struct CallbackFixture : testing::Test {
  std::shared_ptr<CaptureShared> shared = std::make_shared<CaptureShared>(std::make_shared<LevelCell>());
  float level() const { return shared->input_level->load(); }
};

TEST_F(CallbackFixture, FloatBlockSetsRootMeanSquareLevel) {
  struct {
    std::vector<float> block;
    // For {3, 4} this is sqrt((9 + 16) / 2) = sqrt(12.5), so a level above 1 is not clamped.
    float want;
  } cases[] = {{{0.5f, -0.5f, 0.5f, -0.5f}, 0.5f}, {{1.0f}, 1.0f}, {{0.0f, 0.0f}, 0.0f}, {{3.0f, 4.0f}, std::sqrt(12.5f)}};
  for (const auto& c : cases) {
    on_input_f32(*shared, c.block);
    EXPECT_FLOAT_EQ(level(), c.want);
  }
}

TEST_F(CallbackFixture, SixteenBitBlockConvertsByDividingBy32767) {
  shared->capturing = true;
  std::vector<std::int16_t> block{-32768, 32767, 0, 16384};
  on_input_i16(*shared, block);
  ASSERT_EQ(shared->buffer.size(), 4u);
  // -32768 / 32767 falls just below -1 and is stored unclamped.
  EXPECT_FLOAT_EQ(shared->buffer[0], -1.0000305f);
  EXPECT_EQ(shared->buffer[1], 1.0f);
  EXPECT_EQ(shared->buffer[2], 0.0f);
  EXPECT_EQ(shared->buffer[3], 16384.0f / 32767.0f);
}

TEST_F(CallbackFixture, SixteenBitLevelIsSetWhetherOrNotCapturing) {
  for (bool capturing : {true, false}) {
    shared->capturing = capturing;
    // Cleared so that the second pass cannot succeed on the level left by the first.
    shared->input_level->store(0.0f);
    on_input_i16(*shared, std::vector<std::int16_t>{16384, -16384});
    EXPECT_FLOAT_EQ(level(), 0.50001526f) << capturing;
  }
  EXPECT_EQ(shared->buffer.size(), 2u);  // only the capturing pass appended
}

TEST_F(CallbackFixture, EmptyBlockZeroesFloatLevelButLeavesSixteenBitLevel) {
  shared->input_level->store(0.3f);
  on_input_i16(*shared, {});
  EXPECT_EQ(level(), 0.3f);
  on_input_f32(*shared, {});
  EXPECT_EQ(level(), 0.0f);
}

TEST_F(CallbackFixture, AppendsOnlyWhileCapturing) {
  on_input_f32(*shared, std::vector<float>{0.1f, 0.2f});
  EXPECT_TRUE(shared->buffer.empty());
  EXPECT_GT(level(), 0.0f);  // the level follows the microphone anyway
  shared->capturing = true;
  on_input_f32(*shared, std::vector<float>{0.1f, 0.2f});
  on_input_i16(*shared, std::vector<std::int16_t>{32767});
  EXPECT_EQ(shared->buffer, (std::vector<float>{0.1f, 0.2f, 1.0f}));
}

}  // namespace
}  // namespace selvane
