/*
 * Keeps one process-wide record of the program to start and of two lists of steps, behind one
 * mutex. The add functions fill the lists; restart_with empties the first, calls
 * `replace_process`, and gets to the second only if that call returns. Steps that have run are
 * gone, so a later restart does not repeat them.
 */
#include "shell/restart_target.h"

#include <mutex>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace selvane::shell {
namespace {

struct RestartState {
  std::mutex mutex;
  std::optional<std::filesystem::path> program;
  std::vector<std::function<void()>> steps;
  std::vector<std::function<void()>> after_failure;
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

void add_after_failed_restart(std::function<void()> step) {
  std::lock_guard lock(state().mutex);
  state().after_failure.push_back(std::move(step));
}

namespace {

// Takes the steps out first: a step may add steps for the next restart.
void run_steps(std::vector<std::function<void()>> RestartState::*list, std::string_view when) {
  std::vector<std::function<void()>> steps;
  {
    // The lock covers only the swap: a step that calls add_before_restart takes this same
    // non-recursive mutex and would deadlock if it were still held.
    std::lock_guard lock(state().mutex);
    steps.swap(state().*list);
  }
  for (auto& step : steps) {
    // A std::exception from one step is logged and the remaining steps still run.
    try {
      step();
    } catch (const std::exception& e) {
      logf("{}: {}", when, e.what());
    }
  }
}

}  // namespace

void restart_with(const std::function<void()>& replace_process) {
  run_steps(&RestartState::steps, "before restart");
  replace_process();
  run_steps(&RestartState::after_failure, "after a failed restart");
}

}  // namespace selvane::shell
