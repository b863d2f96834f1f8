#pragma once
// The slowest transfer a download accepts: fewer than `bytes_per_second` on
// average over a whole window of `window` is too slow. The window restarts
// each time it has been met. Pure: the caller passes the time of each read.
// One transfer's thread.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace selvane::download {

class SpeedFloor {
 public:
  using Clock = std::chrono::steady_clock;

  SpeedFloor(std::uint64_t bytes_per_second, std::chrono::milliseconds window, Clock::time_point start);

  // Counts `n` bytes read at `now`; false once a whole window passed below
  // the floor.
  bool on_read(std::size_t n, Clock::time_point now);

 private:
  std::uint64_t floor_;
  std::chrono::milliseconds window_;
  Clock::time_point window_start_;
  std::uint64_t bytes_ = 0;
};

}  // namespace selvane::download
