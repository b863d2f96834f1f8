/*
 * A bounded byte queue between two threads: write() blocks while it is full, read() while it is
 * empty, and closing either end wakes the other.
 */
#include "download/byte_pipe.h"

#include <algorithm>

namespace selvane::download {

bool BytePipe::write(const char* data, std::size_t n) {
  std::unique_lock lock(mu_);
  // Data beyond the free space goes in by parts: 10 bytes through a capacity of 4 take at least
  // three rounds.
  while (n > 0) {
    cv_.wait(lock, [&] { return reader_gone_ || buf_.size() < capacity_; });
    if (reader_gone_) return false;
    std::size_t take = std::min(n, capacity_ - buf_.size());
    buf_.insert(buf_.end(), data, data + take);
    data += take;
    n -= take;
    cv_.notify_all();
  }
  return true;
}

void BytePipe::close_writer(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  writer_done_ = true;
  if (error) error_ = std::move(error);
  cv_.notify_all();
}

long BytePipe::read(char* out, std::size_t max) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !buf_.empty() || writer_done_; });
  // An error comes before bytes still buffered, which are then not delivered.
  if (error_) return -1;
  // After a close without error the rest drains first; then 0 marks the end.
  std::size_t take = std::min(max, buf_.size());
  std::copy_n(buf_.begin(), take, out);
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(take));
  cv_.notify_all();
  return static_cast<long>(take);
}

void BytePipe::close_reader() {
  std::lock_guard lock(mu_);
  reader_gone_ = true;
  cv_.notify_all();
}

std::string BytePipe::error() const {
  std::lock_guard lock(mu_);
  return error_.value_or("");
}

}  // namespace selvane::download
