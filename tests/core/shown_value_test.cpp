#include "core/shown_value.h"

#include <gtest/gtest.h>

#include <string>

namespace selvane {
namespace {

TEST(ShownValue, ShortValuesWholeLongOnesCutWithTheirSize) {
  const std::string limit(kShownValueBytes, 'a');
  const std::string e_acute = "\xc3\xa9";  // two bytes
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"ctrl+shift+m", "ctrl+shift+m"},
      {limit, limit},
      {limit + "b", limit + "…(101 bytes)"},
      {std::string(10'000'000, 'x'), std::string(kShownValueBytes, 'x') + "…(10000000 bytes)"},
      // A two-byte letter across the limit is left out whole.
      {std::string(kShownValueBytes - 1, 'a') + e_acute, std::string(kShownValueBytes - 1, 'a') + "…(101 bytes)"},
      {std::string(kShownValueBytes - 2, 'a') + e_acute + "z",
       std::string(kShownValueBytes - 2, 'a') + e_acute + "…(101 bytes)"},
      // Bytes that start no sequence are kept one by one, up to the limit.
      {std::string(kShownValueBytes + 5, '\xff'), std::string(kShownValueBytes, '\xff') + "…(105 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_value(c.in), c.out) << c.in.substr(0, 120);
}

}  // namespace
}  // namespace selvane
