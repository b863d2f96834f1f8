/*
 * Pins down the small steps around greedy decoding: choosing a token from a row of scores, turning
 * token ids into vocabulary texts and turning frame numbers into seconds. The expected values are
 * exact, including how ties, NaN and float rounding come out.
 */
#include "onnx/parakeet/greedy.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

using namespace mendrith::onnx::parakeet;

TEST(PickToken, ArgmaxRules) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The rows fit one rule: the best stays only while it is strictly greater than the candidate.
    // An equal value or a NaN on either side therefore moves the choice on: in {1, NaN, 0.5} NaN
    // replaces 1 and 0.5 replaces NaN, giving index 2.
    const struct {
        const char* name;
        std::vector<float> row;
        std::size_t vocab_size;
        std::uint32_t blank;
        std::uint32_t token;
    } cases[] = {
        {"largest wins", {0.1f, 3.0f, 2.0f}, 3, 9, 1},
        {"ties go to the later index", {5.0f, 1.0f, 5.0f, 5.0f, 0.0f}, 5, 9, 3},
        {"values at or past vocab_size are never read", {1.0f, 2.0f, 100.0f, 200.0f}, 2, 9, 1},
        {"a short row is used whole", {1.0f, 7.0f}, 10, 9, 1},
        {"an empty row is a blank", {}, 10, 9, 9},
        {"vocab_size 0 is a blank", {1.0f}, 0, 4, 4},
        {"NaN as candidate moves the choice", {1.0f, nan, 0.5f}, 3, 9, 2},
        {"NaN as best moves the choice", {nan, 0.5f, 0.25f}, 3, 9, 1},
        {"all negative", {-3.0f, -1.0f, -2.0f}, 3, 9, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(pick_token(c.row, c.vocab_size, c.blank), c.token) << c.name;
}

TEST(TokenTexts, SkipsIdsOutsideTheVocabulary) {
    const std::vector<std::string> vocab{"a", " b", "c"};
    // With three entries, -1, 3 and the smallest integer are outside and vanish without a
    // placeholder; order and the repeated 2 are kept.
    const std::vector<std::int32_t> ids{2, -1, 0, 3, 1, std::numeric_limits<std::int32_t>::min(), 2};
    EXPECT_EQ(token_texts(ids, vocab), (std::vector<std::string>{"c", "a", " b", "c"}));
}

TEST(FrameTimes, SinglePrecisionProducts) {
    const std::vector<std::size_t> frames{0, 1, 9, 25};
    const auto times = frame_times(frames);
    ASSERT_EQ(times.size(), 4u);
    // Comparing bits also rules out -0.0, which would compare equal to zero.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(times[0]), 0u);
    EXPECT_EQ(times[1], 0x1.47ae14p-4f);  // the float nearest to 0.08
    EXPECT_EQ(times[2], 0x1.70a3d6p-1f);  // 9 x 0.08f in float: 0.71999997, not 0.72f
    EXPECT_NE(times[2], 0.72f);
    EXPECT_EQ(times[3], 2.0f);
}
