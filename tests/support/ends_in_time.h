#pragma once
// Runs a call that must not hang on a thread of its own and says whether it
// returned within a generous bound (a safety limit against a hang, not a
// speed check). When it did not, `release` is called to let it go, so that a
// failing test still ends; the call is always waited for before returning.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace selvane::test_support {

inline bool ends_in_time(const std::function<void()>& call, const std::function<void()>& release = {},
                         std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto ended = std::make_shared<std::promise<void>>();
  auto future = ended->get_future();
  std::thread runner([&call, ended] {
    call();
    ended->set_value();
  });
  const bool in_time = future.wait_for(limit) == std::future_status::ready;
  if (!in_time && release) release();
  runner.join();
  return in_time;
}

}  // namespace selvane::test_support
