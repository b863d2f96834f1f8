/*
 * Builds each line in full before taking the lock, then gives it to the sink or writes it to
 * standard error.
 */
#include "core/log.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

namespace selvane {
namespace {
std::mutex g_stderr_lock;
std::atomic<LogSink> g_sink{nullptr};
}  // namespace

void set_log_sink(LogSink sink) { g_sink.store(sink); }

void log_line(std::string_view text) {
  std::string line;
  // Ten characters of prefix and the newline.
  line.reserve(text.size() + 11);
  line += "[selvane] ";
  line += text;
  line += '\n';
  // Held while the sink runs, so a sink must not call log_line itself.
  std::lock_guard lock(g_stderr_lock);
  if (auto sink = g_sink.load()) {
    sink(line);
    return;
  }
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    // write may take only part of the line; the loop sends the rest.
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;  // a failed write is ignored
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace selvane
