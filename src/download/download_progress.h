#pragma once
// Progress of one model download: the byte counter, the 500 ms emit rule and
// the {pct, done_mb, total_mb} payload. Pure: the clock and the event sink are
// passed in. One ProgressReader belongs to the one thread that reads the body.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace selvane::download {

// The response's announced size, from the first "content-length" value:
// visible ASCII and tabs only, an optional leading "+", then decimal digits
// that fit 64 bits. Anything else is no size.
std::optional<std::uint64_t> content_length(std::optional<std::string_view> header_value);

// The DownloadProgress JSON object for `done` bytes of `total`.
std::string download_progress_json(std::uint64_t done, std::optional<std::uint64_t> total);

class ProgressReader {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Emit = std::function<void(const std::string& payload_json)>;

  ProgressReader(std::optional<std::uint64_t> total, Emit emit, Clock clock = nullptr);

  // Applies the progress rule after a successful read of `n` bytes; n == 0 is
  // the end of the body and always emits.
  void on_read(std::size_t n);
  // Sends the current figures regardless of the time since the last event.
  void emit_now();

  std::uint64_t done_bytes() const { return done_; }

 private:
  std::chrono::steady_clock::time_point now() const;
  std::optional<std::uint64_t> total_;
  std::uint64_t done_ = 0;
  Emit emit_;
  Clock clock_;
  std::chrono::steady_clock::time_point last_emit_;
};

}  // namespace selvane::download
