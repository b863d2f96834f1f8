/*
 * Drives PageReloadPacer with made-up times, so no test has to sleep. Each call reports one end of
 * the page process and returns the wait before the reload; the pacer remembers earlier ends, so
 * calls must come in time order.
 */
#include "shell/page_reload_pacer.h"

#include <gtest/gtest.h>

namespace selvane::shell {
namespace {

using namespace std::chrono_literals;

// Each row: seconds after the start at which the page process ends, and the
// wait before the page is loaded again.
TEST(PageReloadPacer, AProcessThatKeepsEndingWaitsLongerEachTimeAndASettledPageStartsOver) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> ends;  // {at s, expected wait s}
  };
  // In the third row the end at 0.1 s waits 1 s, so the reload comes at 1.1 s and the end at 1.2 s
  // waits 2 s. After 32 s the next wait is 60, not 64.
  const Case cases[] = {
      {"a single end reloads at once", {{100, 0}}},
      {"ends far apart each reload at once", {{0, 0}, {30, 0}, {500, 0}}},
      {"ends right after each reload double the wait up to a minute",
       {{0, 0}, {0.1, 1}, {1.2, 2}, {3.3, 4}, {7.4, 8}, {15.5, 16}, {31.6, 32}, {63.7, 60}, {123.8, 60},
        {183.9, 60}}},
      {"the wait counts from the reload, not the end: 29 s up after a 4 s wait still counts",
       {{0, 0}, {0.1, 1}, {1.2, 2}, {3.3 + 29, 4}}},
      {"a page up for 30 s after its reload starts over", {{0, 0}, {0.1, 1}, {1.2, 2}, {33.3, 0}, {33.4, 1}}},
  };
  for (const auto& c : cases) {
    // A new pacer for each row, since waits depend on the ends before.
    PageReloadPacer pacer;
    const auto start = PageReloadPacer::Clock::time_point{} + 1000h;
    for (const auto& [at, wait] : c.ends) {
      auto when = start + std::chrono::duration_cast<PageReloadPacer::Clock::duration>(
                              std::chrono::duration<double>(at));
      EXPECT_EQ(pacer.wait_after_end(when), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::duration<double>(wait)))
          << c.name << ", end at " << at << " s";
    }
  }
}

}  // namespace
}  // namespace selvane::shell
