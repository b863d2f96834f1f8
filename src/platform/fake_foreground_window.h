#pragma once
// ForegroundWindows for tests: answers what the test put. Thread-safe.
#include <mutex>

#include "platform/foreground_window.h"

namespace selvane::platform {

class FakeForegroundWindows final : public ForegroundWindows {
 public:
  std::optional<ForegroundWindowInfo> query() override {
    std::lock_guard lock(m_);
    return window_;
  }
  void put(std::optional<ForegroundWindowInfo> window) {
    std::lock_guard lock(m_);
    window_ = std::move(window);
  }

 private:
  std::mutex m_;
  std::optional<ForegroundWindowInfo> window_;
};

}  // namespace selvane::platform
