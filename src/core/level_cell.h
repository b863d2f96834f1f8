#pragma once
// A shared 32-bit float cell: an atomic 32-bit word carrying the float's
// bits. Lock-free, sequentially consistent; any thread may load or store.
#include <atomic>
#include <bit>
#include <cstdint>

namespace selvane {

class LevelCell {
 public:
  LevelCell() = default;
  explicit LevelCell(float initial) : bits_(std::bit_cast<std::uint32_t>(initial)) {}
  LevelCell(const LevelCell&) = delete;
  LevelCell& operator=(const LevelCell&) = delete;

  float load() const { return std::bit_cast<float>(bits_.load()); }
  void store(float value) { bits_.store(std::bit_cast<std::uint32_t>(value)); }

 private:
  std::atomic<std::uint32_t> bits_{0};  // bits of 0.0f
};

}  // namespace selvane
