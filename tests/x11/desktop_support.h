#pragma once
// Helpers for the tests that run on a display: child processes we start and
// read, shell commands, polling with a time limit, and a stand-in for the
// GTK main thread.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace selvane::test {

bool have_display();

// Runs a shell command; its standard output, or nullopt when it failed.
std::optional<std::string> run(const std::string& command);

// Makes layout `group` (0 for the first of "setxkbmap us,fr") the active
// one, as a desktop's layout switcher does: the XKB group is locked, the
// keymap stays. False when the display refused.
bool lock_layout_group(unsigned group);

// Presses `keys` in order through XTest, holds them for `hold` and lets go in
// the reverse order. A key is an X keycode ("47"), "ctrl", "shift", or a
// keysym name ("F9", "m": the first key the core mapping gives it). Unlike
// xdotool, which locks the first layout group around every key it sends,
// this leaves the active layout alone.
bool hold_keys(const std::vector<std::string>& keys, std::chrono::milliseconds hold);

// The processes, not yet ended, that run the program at `path` on this
// test's display (several desktop sessions may run at once).
std::vector<pid_t> processes_running(const std::string& path);

// Whether the process has ended (gone, or a zombie nobody reaped yet).
bool process_ended(pid_t pid);

// Polls `done` every 10 ms until it holds or `limit` passes.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// A process we started, with its standard output readable line by line.
// Ended (SIGTERM, and SIGCONT should a test have stopped it, then reaped)
// when destroyed.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The next line of output, or nullopt when none came within `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit);
  // Reads lines until one equals `line`.
  bool wait_for_line(const std::string& line, std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// Runs posted tasks one after another on a thread of its own, the way the
// GTK main loop runs what the facility posts.
class TaskThread {
 public:
  TaskThread();
  ~TaskThread();
  void post(std::function<void()> task);
  std::thread::id id() const { return thread_.get_id(); }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace selvane::test
