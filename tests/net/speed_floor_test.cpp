/*
 * Feeds a SpeedFloor timed reads on a made-up clock and checks its verdict after each one, so no
 * case has to sleep.
 */
#include "net/speed_floor.h"

#include <gtest/gtest.h>

#include <vector>

namespace selvane::net {
namespace {

TEST(SpeedFloor, AWholeWindowBelowTheFloorIsTooSlow) {
  using namespace std::chrono;
  const steady_clock::time_point t0{};
  struct Read {
    int at_ms;
    std::size_t bytes;
    bool ok;
  };
  struct Case {
    const char* what;
    std::vector<Read> reads;
  } cases[] = {
      // 1000 bytes a second over 10 s windows: 10000 bytes are due by 10 s.
      {"fast enough", {{5000, 6000, true}, {10000, 4000, true}, {20000, 10000, true}}},
      {"slow, within the first window", {{1000, 10, true}, {9999, 10, true}}},
      {"slow for a whole window", {{1000, 10, true}, {10000, 10, false}}},
      {"window restarts once met", {{10000, 10000, true}, {19000, 0, true}, {20000, 9000, false}}},
      {"a late read counts the time that passed", {{10000, 10000, true}, {30000, 15000, false}}},
  };
  // The reads of a case build on each other. In the late read case the window opened at 10 s is
  // judged at 30 s: 20000 bytes are due for those 20 s and 15000 came, so it fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SpeedFloor floor(1000, milliseconds(10000), t0);
    for (const auto& r : c.reads) EXPECT_EQ(floor.on_read(r.bytes, t0 + milliseconds(r.at_ms)), r.ok) << r.at_ms;
  }
}

}  // namespace
}  // namespace selvane::net
