/*
 * Adds up bytes until the window has passed, then judges the sum against the time that really went
 * by.
 */
#include "net/speed_floor.h"

namespace selvane::net {

SpeedFloor::SpeedFloor(std::uint64_t bytes_per_second, std::chrono::milliseconds window,
                       Clock::time_point start)
    : floor_(bytes_per_second), window_(window), window_start_(start) {}

bool SpeedFloor::on_read(std::size_t n, Clock::time_point now) {
  bytes_ += n;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - window_start_);
  if (elapsed < window_) return true;
  // The bytes due for the time that passed, in whole bytes.
  const auto due = floor_ * static_cast<std::uint64_t>(elapsed.count()) / 1000;
  // With a floor of 4096 and a 60000 ms window, a read at 61000 ms needs 249856 bytes.
  if (bytes_ < due) return false;
  window_start_ = now;
  bytes_ = 0;
  return true;
}

}  // namespace selvane::net
