#include "shell/restart_target.h"

#include <mutex>
#include <vector>

#include "core/log.h"

namespace selvane::shell {
namespace {

struct RestartState {
  std::mutex mutex;
  std::optional<std::filesystem::path> program;
  std::vector<std::function<void()>> steps;
};

RestartState& state() {
  static RestartState s;
  return s;
}

}  // namespace

void set_restart_program(std::filesystem::path program) {
  std::lock_guard lock(state().mutex);
  state().program = std::move(program);
}

std::optional<std::filesystem::path> restart_program() {
  std::lock_guard lock(state().mutex);
  return state().program;
}

void add_before_restart(std::function<void()> step) {
  std::lock_guard lock(state().mutex);
  state().steps.push_back(std::move(step));
}

void run_before_restart() {
  std::vector<std::function<void()>> steps;
  {
    std::lock_guard lock(state().mutex);
    steps.swap(state().steps);
  }
  for (auto& step : steps) {
    try {
      step();
    } catch (const std::exception& e) {
      logf("before restart: {}", e.what());
    }
  }
}

}  // namespace selvane::shell
