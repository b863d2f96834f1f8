// Pure pieces: rounding page numbers to 32-bit floats, the reply writers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "commands/arguments.h"
#include "commands/replies.h"

namespace selvane::commands {
namespace {

TEST(ToF32, RoundsLikeIeeeWithoutOverflowingTheCast) {
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const std::vector<std::pair<double, float>> cases = {
      {0.7, 0.7f},
      {2.5, 2.5f},
      {-1.0, -1.0f},
      {1e-50, 0.0f},
      {static_cast<double>(kMax), kMax},
      // Just below the midpoint between the largest float and 2^128.
      {std::nextafter(0x1p128 - 0x1p103, 0.0), kMax},
      // The midpoint itself rounds to even, which is infinity.
      {0x1p128 - 0x1p103, kInf},
      {1e39, kInf},
      {-1e39, -kInf},
      {std::numeric_limits<double>::max(), kInf},
      {-std::numeric_limits<double>::infinity(), -kInf},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(to_f32(in), out) << in;
  EXPECT_TRUE(std::signbit(to_f32(-1e-50)));
  EXPECT_TRUE(std::isnan(to_f32(std::nan(""))));
}

TEST(Replies, ObjectsKeepByteOrderAndEscapeTheirText) {
  EXPECT_EQ(model_status_json({"a\"b", "\n", true, false}),
            R"({"effective":"\n","engine":"a\"b","exists":true,"loaded":false})");
  EXPECT_EQ(ai_status_json({true, false}), R"({"groq_key":false,"ollama":true})");
  EXPECT_EQ(exists_json(false), R"({"exists":false})");
  EXPECT_EQ(string_list_json({}), "[]");
  EXPECT_EQ(string_list_json({"Mic \u00e9", "\x01"}), "[\"Mic \u00e9\",\"\\u0001\"]");
  EXPECT_EQ(string_json("downloaded"), "\"downloaded\"");
}

}  // namespace
}  // namespace selvane::commands
