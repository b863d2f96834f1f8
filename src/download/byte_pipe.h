#pragma once
// A bounded byte queue between the thread that receives a body and the thread
// that unpacks it, so the archive is never held whole in memory or on disk.
// One writer thread, one reader thread. write() blocks while the queue is
// full; read() blocks while it is empty. Either side can close it with an
// error, which wakes the other.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace selvane::download {

class BytePipe {
 public:
  explicit BytePipe(std::size_t capacity) : capacity_(capacity) {}

  // False when the reader has gone away.
  bool write(const char* data, std::size_t n);
  // Ends the stream: the reader sees the end after the queued bytes, or the
  // error at once.
  void close_writer(std::optional<std::string> error = std::nullopt);
  // Bytes read (0 at the end), or -1 when the writer failed (see error()).
  long read(char* out, std::size_t max);
  void close_reader();
  std::string error() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<char> buf_;
  std::size_t capacity_;
  bool writer_done_ = false;
  bool reader_gone_ = false;
  std::optional<std::string> error_;
};

}  // namespace selvane::download
