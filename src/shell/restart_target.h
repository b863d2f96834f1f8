#pragma once
// What the shell's process restart runs: the program it starts again (after
// an installed update, the new version's program instead of the running
// one) and the steps that must happen before the new process starts, such as
// releasing the global key grabs so that the new process can take them.
//
// Threads: any thread may call these; a short internal lock guards the
// state. restart_with runs the steps on the calling thread (the shell's main
// thread, around replacing the process), in the order they were added, each
// once; a step must not block for long.
#include <filesystem>
#include <functional>
#include <optional>

namespace selvane::shell {

void set_restart_program(std::filesystem::path program);
// Nothing: start the running program again.
std::optional<std::filesystem::path> restart_program();

void add_before_restart(std::function<void()> step);
// What a restart that failed must undo of what a step before it held back:
// these run only when the new program could not be started.
void add_after_failed_restart(std::function<void()> step);

// A restart: the steps before it, then `replace_process`, which returns
// only when the new program could not be started, and then the steps for a
// failed restart. When the process is replaced, nothing after it runs.
void restart_with(const std::function<void()>& replace_process);

}  // namespace selvane::shell
