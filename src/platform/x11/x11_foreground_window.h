#pragma once
// ForegroundWindows on X11, over a display connection of its own.
//
// Threads: query() from any thread; calls are serialised by an internal
// mutex and each takes a few round trips to the display server.
#include <memory>
#include <mutex>

#include "core/result.h"
#include "platform/foreground_window.h"

namespace selvane::platform {

class X11ForegroundWindows final : public ForegroundWindows {
 public:
  static Result<std::unique_ptr<X11ForegroundWindows>> open();
  ~X11ForegroundWindows() override;

  std::optional<ForegroundWindowInfo> query() override;

 private:
  struct Connection;
  explicit X11ForegroundWindows(std::unique_ptr<Connection> connection);
  std::mutex m_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace selvane::platform
