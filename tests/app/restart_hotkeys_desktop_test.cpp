// The program's hotkeys across a restart whose exec really fails (a file
// that is no program for this machine), on the test desktop's X server: while
// the new program would start, its keys are free for it to grab; once the
// exec has failed, the program holds them again and a press of the dictation
// key reaches it.
#include "app/restart_hotkeys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

TEST(RestartHotkeysDesktop, AFailedExecTakesBothKeysBack) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X11 display (scripts/with-desktop)";
  const Shortcut ctrl_m = *platform::parse_accelerator("Ctrl+M");
  const Shortcut ctrl_shift_m = *platform::parse_accelerator("Ctrl+Shift+M");

  // Kept for the whole process: the restart's steps refer to them.
  static AppState state{nullptr, "/nonexistent/selvane-restart-test", nullptr, Settings{}};
  static dictation::Services services;
  static App app;
  static std::unique_ptr<platform::GlobalShortcuts> shortcuts;
  static std::atomic<int> dictation_presses{0};
  app.state = &state;
  app.dictation = &services;
  StartShortcuts start = [ctrl_m] {
    return start_x11_shortcuts([ctrl_m](const Shortcut& s, platform::ShortcutEvent e) {
      if (s == ctrl_m && e == platform::ShortcutEvent::Pressed) ++dictation_presses;
    });
  };
  auto started = start();
  ASSERT_TRUE(started) << started.error();
  shortcuts = std::move(*started);
  services.shortcuts = shortcuts.get();
  dictation::resume_shortcuts(app);  // both keys from the settings, as at start-up
  ASSERT_TRUE(shortcuts->is_registered(ctrl_m));
  ASSERT_TRUE(shortcuts->is_registered(ctrl_shift_m));
  let_go_of_hotkeys_for_restart(app, shortcuts, start);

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

  services.shortcuts = nullptr;
  shortcuts.reset();
}

}  // namespace
}  // namespace selvane
