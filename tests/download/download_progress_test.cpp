/*
 * Checks how progress is worked out: content_length turns a header value into a byte count or
 * nothing, download_progress_json writes the counts as JSON, and ProgressReader adds up the bytes
 * read and decides when to emit. The JSON cases run once per locale, since a decimal comma would
 * break the numbers. The reader takes its time from a clock the test moves by hand, so nothing
 * here waits.
 */
#include "download/download_progress.h"

#include <gtest/gtest.h>

#include <vector>

#include <nlohmann/json.hpp>

#include "../support/comma_locale.h"

namespace selvane::download {
namespace {

// The progress the pages read is written the same under a decimal comma.
class DownloadProgressJson : public selvane::testing::UnderLocale {};
INSTANTIATE_TEST_SUITE_P(Locales, DownloadProgressJson,
                         ::testing::Values("C", selvane::testing::kCommaLocale),
                         selvane::testing::locale_test_name);

// A leading plus is accepted. The largest 64-bit value, 2^64 - 1, still parses, and one more gives
// no value instead of wrapping to 0.
TEST(ContentLength, ParsesOnlyPlainDecimalValues) {
  struct Case {
    std::optional<std::string_view> in;
    std::optional<std::uint64_t> out;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"0", 0},
      {"1234", 1234},
      {"+42", 42},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-5", std::nullopt},
      {"12a", std::nullopt},
      {" 12", std::nullopt},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"1\x80", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(content_length(c.in), c.out) << (c.in ? std::string(*c.in) : "<none>");
  }
}

// A megabyte is 1048576 bytes, rounded to one decimal: 104857 bytes are 0.09999 and give 0.1,
// 52428 are 0.04999 and give 0.0. The percentage is cut, not rounded (199 of 200 is 99.5 and gives
// 99), stops at 100, and is 100 for a total of 0.
TEST_P(DownloadProgressJson, FollowsTheWorkedValues) {
  struct Case {
    std::uint64_t done;
    std::optional<std::uint64_t> total;
    std::string json;
  } cases[] = {
      {1572864, std::nullopt, R"({"done_mb":1.5,"pct":null,"total_mb":null})"},
      {104857, std::nullopt, R"({"done_mb":0.1,"pct":null,"total_mb":null})"},
      {52428, std::nullopt, R"({"done_mb":0.0,"pct":null,"total_mb":null})"},
      {5242880, 10485760, R"({"done_mb":5.0,"pct":50,"total_mb":10.0})"},
      {0, 0, R"({"done_mb":0.0,"pct":100,"total_mb":0.0})"},
      {300, 200, R"({"done_mb":0.0,"pct":100,"total_mb":0.0})"},
      {199, 200, R"({"done_mb":0.0,"pct":99,"total_mb":0.0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(download_progress_json(c.done, c.total), c.json);
  // The JSON reader of the service replies takes the point as the point.
  EXPECT_EQ(nlohmann::json::parse(R"({"done_mb":1.5e-1})")["done_mb"].get<double>(), 0.15);
}

TEST(ProgressReader, EmitsAtMostEveryHalfSecondAndAtTheEnd) {
  using namespace std::chrono;
  steady_clock::time_point t{};
  std::vector<std::string> events;
  // With a total of 1000, the three reads of 100 bytes give the 30 percent expected below; reads
  // that emit nothing still count.
  ProgressReader r(1000, [&](const std::string& j) { events.push_back(j); }, [&] { return t; });
  t += milliseconds(100);
  r.on_read(100);  // too soon
  t += milliseconds(399);
  r.on_read(100);  // 499 ms after the start: still too soon
  EXPECT_TRUE(events.empty());
  t += milliseconds(1);
  r.on_read(100);  // 500 ms
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], R"({"done_mb":0.0,"pct":30,"total_mb":0.0})");
  t += milliseconds(10);
  r.on_read(0);  // end of body always emits
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(r.done_bytes(), 300u);
}

}  // namespace
}  // namespace selvane::download
