/*
 * Starts programs and reads their output, sends keys and layout switches to the X server, looks
 * processes up in /proc and runs queued tasks on a second thread. Both X functions open a
 * connection of their own and close it before returning. Child keeps output it has read but not
 * handed out in one buffer; wait_for_line goes through read_line, so a line taken by either is
 * gone for the other.
 */
#include "desktop_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

// After the standard headers: Xlib's macros (None, Bool) clash with them.
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace selvane::test {

bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

std::optional<std::string> run(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The output has been read to its end by now. A nonzero status discards it, so an empty string
  // means a command that succeeded and printed nothing.
  int status = ::pclose(p);
  if (status != 0) return std::nullopt;
  return out;
}

bool process_ended(pid_t pid) {
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself contain ')', so the last one ends it: in
  // "42 (a) b) Z 1" the state is the Z two characters on. A process that is gone leaves the string
  // empty, which counts as ended.
  auto close = stat.rfind(')');
  return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

std::vector<pid_t> processes_running(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path program = fs::canonical(path, error);
  const std::string display = std::string("DISPLAY=") + (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0 || fs::read_symlink(entry.path() / "exe", error) != program || process_ended(pid)) continue;
    std::ifstream environ_file(entry.path() / "environ", std::ios::binary);
    // Entries end in NUL, not newline. The comparison is textual: a process started with
    // DISPLAY=:1.0 is not found from a test that has :1.
    for (std::string variable; std::getline(environ_file, variable, '\0');)
      if (variable == display) found.push_back(pid);
  }
  return found;
}

bool lock_layout_group(unsigned group) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  bool locked = XkbLockGroup(d, XkbUseCoreKbd, group) == True;
  XSync(d, False);
  XCloseDisplay(d);
  return locked;
}

bool hold_keys(const std::vector<std::string>& keys, std::chrono::milliseconds hold) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  std::vector<unsigned> codes;
  for (const auto& key : keys) {
    unsigned code = 0;
    // Digits alone are a keycode, so "1" is not the key that types 1. Every key is looked up
    // before the first press, so an unknown name returns false with nothing held down.
    if (!key.empty() && key.find_first_not_of("0123456789") == std::string::npos) code = std::stoul(key);
    else if (key == "ctrl") code = XKeysymToKeycode(d, XK_Control_L);
    else if (key == "shift") code = XKeysymToKeycode(d, XK_Shift_L);
    else if (KeySym sym = XStringToKeysym(key.c_str()); sym != NoSymbol) code = XKeysymToKeycode(d, sym);
    if (code == 0) {
      XCloseDisplay(d);
      return false;
    }
    codes.push_back(code);
  }
  // A person's fingers land a moment apart.
  for (unsigned code : codes) {
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    // Xlib may keep the event in its buffer through the sleep; the sync sends it now. With
    // {"ctrl", "m"} and 150 ms, Ctrl goes down at about 0 ms and m at 20; m comes up at 190 and
    // Ctrl at 210.
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(hold);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
    XTestFakeKeyEvent(d, *it, False, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  XCloseDisplay(d);
  return true;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Asked before the clock is read, so `done` runs at least once even with a limit of zero.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Child::Child(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  // posix_spawn does not search PATH, so argv[0] must be a path. On failure pid_ stays -1 and
  // started() is false.
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  out_ = fds[0];
}

Child::~Child() {
  // The check matters: kill with a pid of -1 would signal every process we are allowed to signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT);  // a child a test stopped takes its SIGTERM only once it runs
    int status;
    ::waitpid(pid_, &status, 0);
  }
  if (out_ >= 0) ::close(out_);
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Looked for before the time is checked, so a line already buffered is returned even when no
    // time is left.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

bool Child::wait_for_line(const std::string& line, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // The limit covers all the lines together, and lines that do not match are dropped.
    if (left.count() <= 0) return false;
    auto got = read_line(left);
    if (!got) return false;
    if (*got == line) return true;
  }
}

TaskThread::TaskThread() {
  thread_ = std::thread([this] {
    std::unique_lock lock(m_);
    while (true) {
      cv_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
      // Only an empty queue ends the thread, so tasks still waiting when stop_ is set run before
      // the destructor's join returns.
      if (tasks_.empty()) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      // Unlocked while the task runs, so that the task can itself call post().
      lock.unlock();
      task();
      lock.lock();
    }
  });
}

TaskThread::~TaskThread() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void TaskThread::post(std::function<void()> task) {
  {
    std::lock_guard lock(m_);
    tasks_.push_back(std::move(task));
  }
  cv_.notify_all();
}

}  // namespace selvane::test
