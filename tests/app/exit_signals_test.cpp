// The program's exit signals, in a child process of their own
// (exit_signals_child): the first SIGTERM or SIGINT starts the exit, and a
// second one of either kind ends the process at once, even though the main
// loop no longer runs during the exit's wait.
#include "app/exit_signals.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

extern char** environ;

namespace {

using namespace std::chrono_literals;

class ExitChild {
 public:
  ExitChild() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    char* argv[] = {const_cast<char*>(SELVANE_EXIT_SIGNALS_CHILD), nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~ExitChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }

  // Reads output until it holds `word`, for 10 s at most.
  bool says(const std::string& word) {
    auto end = std::chrono::steady_clock::now() + 10s;
    while (said_.find(word) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[256];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      said_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  void signal(int signal_number) { ::kill(pid_, signal_number); }

  // The wait status once it has ended.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string said_;
};

TEST(ExitSignals, ASecondSignalOfEitherKindEndsTheExitAtOnce) {
  struct Case {
    int first, second;
  };
  for (Case c : {Case{SIGTERM, SIGINT}, Case{SIGINT, SIGTERM}, Case{SIGTERM, SIGTERM}, Case{SIGINT, SIGINT}}) {
    SCOPED_TRACE(std::string(strsignal(c.first)) + ", then " + strsignal(c.second));
    ExitChild child;
    ASSERT_TRUE(child.says("watching"));
    child.signal(c.first);
    ASSERT_TRUE(child.says("exiting"));  // the exit's wait has begun
    child.signal(c.second);
    int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << "ended with status " << WEXITSTATUS(status) << " after its wait";
    EXPECT_EQ(WTERMSIG(status), c.second);
  }
}

}  // namespace
