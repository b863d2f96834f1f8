/*
 * Installs a log sink that appends each line to one list shared by the whole program, under a
 * mutex because lines may come from other threads. Captures therefore don't nest: a second one
 * clears the first's lines, and destroying either removes the sink for both. take() returns a copy
 * and leaves the list as it was.
 */
#pragma once
// Collects the program's log lines while alive (tests only).
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace selvane::engine {

class LogCapture {
 public:
  LogCapture() {
    std::lock_guard lock(mutex());
    lines().clear();
    set_log_sink(&sink);
  }
  ~LogCapture() { set_log_sink(nullptr); }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex());
    return lines();
  }

 private:
  static void sink(std::string_view line) {
    std::lock_guard lock(mutex());
    lines().emplace_back(line);
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> v;
    return v;
  }
};

}  // namespace selvane::engine
