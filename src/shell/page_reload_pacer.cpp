/*
 * Derives each wait from the gap since the last scheduled reload and from the wait before it.
 */
#include "shell/page_reload_pacer.h"

#include <algorithm>

namespace selvane::shell {

std::chrono::milliseconds PageReloadPacer::wait_after_end(Clock::time_point now) {
  std::chrono::milliseconds wait{0};
  if (last_reload_ && now - *last_reload_ < kSettled)
    wait = last_wait_.count() == 0 ? kFirstWait : std::min(last_wait_ * 2, kLongestWait);
  // The reload happens after the wait, so kSettled is counted from that moment and not from `now`.
  last_reload_ = now + wait;
  last_wait_ = wait;
  return wait;
}

}  // namespace selvane::shell
