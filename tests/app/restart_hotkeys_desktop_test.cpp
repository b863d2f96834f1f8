// The program's hotkeys across a restart whose exec really fails (a file
// that is no program for this machine), on the test desktop's X server: while
// the new program would start, its keys are free for it to grab; once the
// exec has failed, the program holds them again and a press of the dictation
// key reaches it.
#include "app/restart_hotkeys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/app_state.h"
#include "dictation/hotkey_registration.h"
#include "dictation/services.h"
#include "platform/accelerator.h"
#include "platform/x11/x11_global_shortcuts.h"
#include "shell/restart_target.h"
#include "../support/log_capture.h"

namespace selvane {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Presses Ctrl+M as a person does: Ctrl first, M held a moment.
bool press_ctrl_m() {
  return std::system("xdotool keydown ctrl sleep 0.1 keydown m sleep 0.15 keyup m sleep 0.05 keyup ctrl") == 0;
}

Result<std::unique_ptr<platform::GlobalShortcuts>> start_x11_shortcuts(platform::ShortcutHandler handler) {
  auto started = platform::X11GlobalShortcuts::start(
      std::move(handler), [](std::function<void()> work) { std::thread(std::move(work)).detach(); });
  if (!started) return fail(started.error());
  return std::unique_ptr<platform::GlobalShortcuts>(std::move(*started));
}

// The program's hotkeys as start-up leaves them, with the restart's steps
// set up. Kept for the whole process (static): the steps refer to it.
struct Program {
  AppState state{nullptr, "/nonexistent/selvane-restart-test", nullptr, Settings{}};
  dictation::Services services;
  App app;
  std::unique_ptr<platform::GlobalShortcuts> shortcuts;
  // Once stopped, the steps it left take no key at a later test's restart.
  bool stopped = false;

  // Both keys from the settings, as at start-up; whether both were taken.
  bool start(StartShortcuts start_facility) {
    app.state = &state;
    app.dictation = &services;
    auto started = start_facility();
    if (!started) return false;
    shortcuts = std::move(*started);
    services.shortcuts = shortcuts.get();
    const auto resumed = dictation::resume_shortcuts(app);
    let_go_of_hotkeys_for_restart(app, shortcuts, [this, start_facility = std::move(start_facility)]()
                                      -> Result<std::unique_ptr<platform::GlobalShortcuts>> {
      if (stopped) return fail("this test is over");
      return start_facility();
    });
    return resumed.show && resumed.mute;
  }
  void stop() {
    stopped = true;
    services.shortcuts = nullptr;
    shortcuts.reset();
  }
};

TEST(RestartHotkeysDesktop, AFailedExecTakesBothKeysBack) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X11 display (scripts/with-desktop)";
  const Shortcut ctrl_m = *platform::parse_accelerator("Ctrl+M");
  const Shortcut ctrl_shift_m = *platform::parse_accelerator("Ctrl+Shift+M");

  static Program p;
  static std::atomic<int> dictation_presses{0};
  const auto& services = p.services;
  const auto& shortcuts = p.shortcuts;
  ASSERT_TRUE(p.start([ctrl_m] {
    return start_x11_shortcuts([ctrl_m](const Shortcut& s, platform::ShortcutEvent e) {
      if (s == ctrl_m && e == platform::ShortcutEvent::Pressed) ++dictation_presses;
    });
  }));
  ASSERT_TRUE(shortcuts->is_registered(ctrl_m));
  ASSERT_TRUE(shortcuts->is_registered(ctrl_shift_m));

  const std::string program = "/tmp/selvane-not-a-program-" + std::to_string(::getpid());
  std::ofstream(program) << "\x01\x02 neither a binary nor a script\n";
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  bool keys_were_free = false;
  int exec_error = 0;
  shell::restart_with([&] {
    // What the new program does first: grab the same keys.
    auto other = start_x11_shortcuts({});
    keys_were_free = other && (*other)->register_shortcut(ctrl_m) && (*other)->register_shortcut(ctrl_shift_m);
    if (other) other->reset();  // lets go of them again
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execv(program.c_str(), argv);
    exec_error = errno;
  });
  ::unlink(program.c_str());
  EXPECT_EQ(exec_error, ENOEXEC);
  EXPECT_TRUE(keys_were_free);

  ASSERT_NE(shortcuts, nullptr);
  EXPECT_EQ(services.shortcuts, shortcuts.get());
  EXPECT_TRUE(shortcuts->is_registered(ctrl_m));
  EXPECT_TRUE(shortcuts->is_registered(ctrl_shift_m));
  ASSERT_TRUE(press_ctrl_m());
  EXPECT_TRUE(eventually([] { return dictation_presses.load() == 1; }, 10s)) << dictation_presses.load();

  p.stop();
}

// Another program took the dictation key while the restart had let go of
// it, and the restart failed: the key cannot be had back, and the log says
// so in start-up's words. The show/hide key is the program's again.
TEST(RestartHotkeysDesktop, AKeyTakenDuringAFailedRestartIsLoggedAsAtStartUp) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X11 display (scripts/with-desktop)";
  const Shortcut ctrl_m = *platform::parse_accelerator("Ctrl+M");
  const Shortcut ctrl_shift_m = *platform::parse_accelerator("Ctrl+Shift+M");

  static Program p;
  ASSERT_TRUE(p.start([] { return start_x11_shortcuts({}); }));
  const auto& shortcuts = p.shortcuts;

  test_support::LogCapture log;
  std::unique_ptr<platform::GlobalShortcuts> other;
  shell::restart_with([&] {
    // Not our new program: someone else, who keeps the key. The exec
    // itself fails (here: it returns).
    auto taker = start_x11_shortcuts({});
    if (taker && (*taker)->register_shortcut(ctrl_m)) other = std::move(*taker);
  });
  ASSERT_NE(other, nullptr) << "the key was not free during the restart";
  ASSERT_NE(shortcuts, nullptr);
  EXPECT_TRUE(shortcuts->is_registered(ctrl_shift_m));
  EXPECT_FALSE(shortcuts->is_registered(ctrl_m));
  const std::string failed = "[selvane] mute hotkey registration FAILED: hotkey \"Ctrl+M\" unavailable (";
  const auto lines = log.all();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(failed); }))
      << ::testing::PrintToString(lines);

  other.reset();
  p.stop();
}

}  // namespace
}  // namespace selvane
