// A paste holds the X server (XGrabServer) for its last look and its keys:
// every other program waits meanwhile, so nothing inside that hold may wait
// for anything that needs the server, or the whole desktop stops.
//
// gtest before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "desktop_support.h"
#include "person_keys.h"
#include "platform/x11/xtest_key_injector.h"

namespace selvane::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::PersonKeys;
using test::wait_until;

// Sends a Ctrl+V that goes ahead at its bound, the person's keys held.
bool paste_past_the_bound(XTestKeyInjector& keys) {
  auto simulator = keys.create();
  if (!simulator) return false;
  (void)(*simulator)->key(InjectedKey::Control, KeyDirection::Press);
  (void)(*simulator)->key(InjectedKey::V, KeyDirection::Click);
  (void)(*simulator)->key(InjectedKey::Control, KeyDirection::Release);
  std::atomic<bool> no_cut{false};
  return (*simulator)->send(no_cut).has_value();
}

// The child's part: Ctrl held on the person's keyboard past a paste's bound,
// so the paste presses it again for them and a watcher waits for their
// release. Once they let go, the watcher runs out of keys and is held right
// before it closes its display, until the next paste holds the server: that
// paste goes ahead at its bound with Shift held and hands Shift to a watcher
// in its turn. Exit status 0 when both pastes went out and no key is left
// down; 1 to 4 name the step that failed.
int paste_while_the_watcher_closes() {
  PersonKeys person(PersonKeys::From::Keyboard);
  if (!person.ready()) return 1;
  XTestKeyInjector keys(300ms);
  std::atomic<bool> watcher_closing{false}, paste_holds{false};
  keys.before_watcher_closes([&] {
    watcher_closing = true;
    (void)wait_until([&] { return paste_holds.load(); }, 10s);
  });
  keys.between_look_and_keys([&](Display*) {
    if (watcher_closing) paste_holds = true;
  });
  person.press("ctrl");
  if (!paste_past_the_bound(keys)) return 2;
  person.release("ctrl");
  if (!wait_until([&] { return watcher_closing.load(); }, 10s)) return 3;
  person.press("shift");
  if (!paste_past_the_bound(keys) || !paste_holds) return 4;
  person.release("shift");
  return wait_until([] { return test::keys_down_anywhere().empty(); }, 5s) ? 0 : 5;
}

// Another program asks the server for a reply again and again; how long
// since its last request was answered.
class AnotherProgram {
 public:
  AnotherProgram() : display_(XOpenDisplay(nullptr)), since_(Clock::now().time_since_epoch().count()) {
    if (display_) thread_ = std::jthread([this](std::stop_token stop) { ask(stop); });
  }
  ~AnotherProgram() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    if (display_) XCloseDisplay(display_);
  }
  bool ready() const { return display_ != nullptr; }
  // How long the request under way has waited for its answer.
  Clock::duration waiting() const {
    return asking_ ? Clock::now() - Clock::time_point(Clock::duration(since_.load())) : Clock::duration::zero();
  }
  int answers() const { return answers_; }

 private:
  void ask(std::stop_token stop) {
    while (!stop.stop_requested()) {
      since_ = Clock::now().time_since_epoch().count();
      asking_ = true;
      XSync(display_, False);
      asking_ = false;
      ++answers_;
      std::this_thread::sleep_for(2ms);
    }
  }

  Display* display_;
  std::atomic<Clock::rep> since_;
  std::atomic<bool> asking_{false};
  std::atomic<int> answers_{0};
  std::jthread thread_;
};

// The paste runs in a child process: should it hold the server for good,
// ending the child lets the server go again, and the test reports it.
TEST(PasteServerHold, AnotherProgramIsAnsweredWhileAPasteGoesAheadAsTheWatcherCloses) {
  if (!test::have_display()) GTEST_SKIP() << "needs an X display";
  AnotherProgram other;
  ASSERT_TRUE(other.ready());
  ASSERT_TRUE(wait_until([&] { return other.answers() > 0; }, 5s));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(paste_while_the_watcher_closes());

  Clock::duration longest{};
  int status = 0;
  bool ended = false;
  const auto limit = Clock::now() + 60s;
  while (!ended && Clock::now() < limit) {
    longest = std::max(longest, other.waiting());
    if (longest > 1s) break;
    ended = ::waitpid(child, &status, WNOHANG) == child;
    if (!ended) std::this_thread::sleep_for(5ms);
  }
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  EXPECT_LE(longest, 1s) << "another program waited "
                         << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
  ASSERT_TRUE(ended) << "the paste did not end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  // And after the paste.
  const int after = other.answers();
  EXPECT_TRUE(wait_until([&] { return other.answers() > after + 2; }, 1s));
}

}  // namespace
}  // namespace selvane::platform
