#pragma once
// Collects the program's log lines for the life of the object (tests only).
// One capture at a time: the log writer has a single sink.
#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace selvane::test_support {

class LogCapture {
 public:
  LogCapture() {
    std::lock_guard lock(mutex());
    lines().clear();
    set_log_sink(&sink);
  }
  ~LogCapture() { set_log_sink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every whole line so far, "[selvane] " prefix and line feed included.
  std::vector<std::string> all() {
    std::lock_guard lock(mutex());
    return lines();
  }
  // Whether the message was logged (given without prefix and line feed).
  bool has(std::string_view message) {
    auto v = all();
    return std::find(v.begin(), v.end(), "[selvane] " + std::string(message) + "\n") != v.end();
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> v;
    return v;
  }
  static void sink(std::string_view line) {
    std::lock_guard lock(mutex());
    lines().emplace_back(line);
  }
};

}  // namespace selvane::test_support
