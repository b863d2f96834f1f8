/*
 * Checks the JSON text written for strings and floats, and the UTF-8 test beside it. Strings are
 * compared byte for byte, including how invalid input is replaced. Floats are checked against a
 * table of edge values and then by reading random ones back. The float tests run once per locale,
 * since a decimal comma would make the output invalid JSON.
 */
#include "core/json_text.h"
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "../support/comma_locale.h"

namespace selvane {
namespace {

// Numbers are written the same under a decimal-comma locale.
class FormatF32 : public testing::UnderLocale {};
INSTANTIATE_TEST_SUITE_P(Locales, FormatF32, ::testing::Values("C", testing::kCommaLocale),
                         testing::locale_test_name);

struct QuoteCase {
  std::string in;
  std::string out;
};

TEST(JsonQuote, EscapesExactlyAsTheSettingsFile) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"Best,\\nAlex", R"("Best,\\nAlex")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x0b\x1f", R"("\u0001\u000b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"/", R"("/")"},
      {"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x8e\x99", "\"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x8e\x99\""},
      {"typed \xe2\x9c\x93", "\"typed \xe2\x9c\x93\""},
      // Not UTF-8: replaced so the output stays valid JSON.
      {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},
      {"\xc3", "\"\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      // Runs of plain text between what is escaped or replaced.
      {"ab\"cd\xc3\xa9\x01" "ef\xff\\gh\xe2\x9c\x93", "\"ab\\\"cd\xc3\xa9\\u0001ef\xef\xbf\xbd\\\\gh\xe2\x9c\x93\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_quote(c.in), c.out) << c.in;
    // The size counts both outer quotes and the escapes: a"b is 3 bytes in and 6 out.
    EXPECT_EQ(json_quoted_size(c.in), c.out.size()) << c.in;
  }
}

TEST(JsonQuote, AppendsToExistingText) {
  std::string out = "x:";
  append_json_quoted(out, "y");
  EXPECT_EQ(out, "x:\"y\"");
}

TEST(Utf8, Validity) {
  EXPECT_TRUE(is_valid_utf8(""));
  // F4 8F BF BF is U+10FFFF, the highest code point; the F4 90 80 80 rejected below is the next
  // one up.
  EXPECT_TRUE(is_valid_utf8("abc \xc3\xa9 \xf4\x8f\xbf\xbf"));
  EXPECT_FALSE(is_valid_utf8("\xc0\x80"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xe2\x9c"));          // cut short
  EXPECT_FALSE(is_valid_utf8("\x80"));
}

struct FloatCase {
  float in;
  const char* out;
};

TEST_P(FormatF32, PlainAndExponentForms) {
  // Digits are the shortest that identify the float, then padded with zeros: 123456789 is held as
  // 123456792, and 12345679 is enough to find it again, hence 123456790.0.
  const FloatCase cases[] = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {2.0f, "2.0"},
      {0.5f, "0.5"},
      {1.25f, "1.25"},
      {0.000001f, "0.000001"},
      {0.00001f, "0.00001"},
      {3.0f, "3.0"},
      {-2.5f, "-2.5"},
      {0.1f, "0.1"},
      {0.3f, "0.3"},
      {9999999.0f, "9999999.0"},
      {16777216.0f, "16777216.0"},
      {123456789.0f, "123456790.0"},
      {1e12f, "1000000000000.0"},
      {9.999999e12f, "9999999000000.0"},
      {1e13f, "1e+13"},
      {-1e13f, "-1e+13"},
      {1.5e13f, "1.5e+13"},
      {1e-7f, "1e-7"},
      {1.5e-7f, "1.5e-7"},
      {9.99e-7f, "9.99e-7"},
      {FLT_MAX, "3.4028235e+38"},
      {FLT_MIN, "1.1754944e-38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_f32(c.in), c.out) << c.out;
}

TEST_P(FormatF32, ShortestDigitsReadBackToTheSameFloat) {
  std::mt19937 rng(12345);
  for (int i = 0; i < 200000; ++i) {
    // Random bit patterns, not random values, so that subnormals, infinities, NaNs and both signs
    // turn up.
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    const std::string text = format_f32(f);
    if (!std::isfinite(f)) {
      EXPECT_EQ(text, "null");
      continue;
    }
    float back = 0;
    // from_chars ignores the locale, so the reading side stays the same in both runs.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(ec, std::errc()) << text;
    ASSERT_EQ(end, text.data() + text.size()) << text;
    // Comparing bits tells -0.0 from 0.0, which == would not.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(f)) << text;
    // Plain form between 1e-6 and 1e13, exponent form elsewhere.
    const bool has_exp = text.find('e') != std::string::npos;
    const float mag = std::fabs(f);
    // The bounds here and below leave a gap around each switch point, such as 9e12 to 1.1e13; the
    // table above covers values right at the edges.
    if (mag != 0.0f && (mag < 9e-7f || mag > 1.1e13f)) {
      ASSERT_TRUE(has_exp) << text;
    }
    if (mag == 0.0f || (mag > 1.1e-6f && mag < 9e12f)) {
      ASSERT_FALSE(has_exp) << text;
    }
    if (!has_exp) {
      ASSERT_NE(text.find('.'), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace selvane
