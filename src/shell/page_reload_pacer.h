#pragma once
// When a page whose web process ended is loaded again. The first end loads
// it again at once. An end that comes within kSettled of the page's last
// reload waits first, 1 s and then twice as long each time up to 60 s, so a
// process that keeps dying is not restarted in a tight loop; a page that
// stays up for kSettled starts over with an immediate reload.
//
// Pure: the caller gives the time. One per page; not thread-safe.
#include <chrono>
#include <optional>

namespace selvane::shell {

class PageReloadPacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFirstWait{1000};
  static constexpr std::chrono::milliseconds kLongestWait{60000};
  static constexpr std::chrono::milliseconds kSettled{30000};

  // The wait before loading the page again, for a process end at `now`.
  std::chrono::milliseconds wait_after_end(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_reload_;
  std::chrono::milliseconds last_wait_{0};
};

}  // namespace selvane::shell
