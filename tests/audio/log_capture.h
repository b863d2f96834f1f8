/*
 * Routes log output into one static list through a plain function, so instances share it:
 * constructing a LogCapture empties the list, and destroying one removes the sink.
 */
#pragma once
// Collects the program's log lines during a test.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace selvane::testing_support {

class LogCapture {
 public:
  LogCapture() {
    lines().clear();
    set_log_sink(&sink);
  }
  ~LogCapture() { set_log_sink(nullptr); }
  std::vector<std::string> taken() {
    // Held while copying, since sink() may be appending from another thread.
    std::lock_guard guard(lock());
    return lines();
  }

 private:
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> v;
    return v;
  }
  static void sink(std::string_view line) {
    std::lock_guard guard(lock());
    lines().emplace_back(line);
  }
};

}  // namespace selvane::testing_support
