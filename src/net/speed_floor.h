#pragma once
// The slowest transfer accepted: fewer than `bytes_per_second` on average
// over a whole window of `window` is too slow. The window restarts each time
// it has been met. Pure: the caller passes the time of each read. One
// transfer's thread.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace selvane::net {

// The floor of every long transfer (uploads, packages, model files): a
// trickle below it ends within about a window instead of holding a lock or a
// download without end, while any line a dictation or a download can use at
// all stays well above it.
inline constexpr std::uint64_t kFloorBytesPerSecond = 4096;
inline constexpr std::chrono::milliseconds kFloorWindow{60000};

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

}  // namespace selvane::net
