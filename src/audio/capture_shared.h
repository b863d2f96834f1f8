#pragma once
// The record shared by the capture thread and the data callbacks of its open
// stream, and the callbacks themselves.
//
// `capturing` is written only by the capture thread and read by the callbacks
// (host thread) before they lock. `buffer_lock` guards `buffer` only; it is
// held for an append, copy, take or emptying and never across a send, a host
// call or a log line. The level cell is lock-free.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "core/level_cell.h"

namespace selvane {

struct CaptureShared {
  explicit CaptureShared(std::shared_ptr<LevelCell> level) : input_level(std::move(level)) {}

  // Root-mean-square level of the last input block; the AppState holds the same cell.
  const std::shared_ptr<LevelCell> input_level;
  std::mutex buffer_lock;
  std::vector<float> buffer;  // samples since the last Start, Stop, TakeSegment or SetDevice
  std::atomic<bool> capturing{false};
  // Set by the open stream's error callback: the stream delivers nothing
  // more. Cleared by the capture thread before it opens a stream.
  std::atomic<bool> stream_failed{false};
};

// Data callbacks, once per block, on the host's thread. No allocation but the
// buffer's growth.
void on_input_f32(CaptureShared& shared, std::span<const float> block);
void on_input_i16(CaptureShared& shared, std::span<const std::int16_t> block);
// Error callback: logs "stream error: {}" and marks the stream as failed, so
// that the next recording start opens it again.
void on_stream_error(CaptureShared& shared, std::string_view error);

}  // namespace selvane
