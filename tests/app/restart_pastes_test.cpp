// The paste queue and the hotkeys across a restart, with the restart's exec
// faked: a paste asked for once the clipboard was handed over must not start
// before the exec (the new process would cut it off, and the user's text
// that its restore was to put back would be lost), and the keys must be free
// for the new process to grab. Only a failed exec lets the pastes go on and
// takes the keys back.
#include "app/restart_pastes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/restart_hotkeys.h"
#include "core/app_state.h"
#include "dictation/hotkey_registration.h"
#include "dictation/services.h"
#include "platform/accelerator.h"
#include "platform/fake_clipboard.h"
#include "platform/fake_global_shortcuts.h"
#include "platform/fake_key_injector.h"
#include "shell/restart_target.h"

namespace selvane {
namespace {

using namespace std::chrono_literals;
using platform::PasteQueue;

// Long enough for a paste that is free to go to have started on a loaded
// machine; a paste that is held never starts, however long we look.
constexpr auto kLook = 300ms;
// Generous: a paste that was let go finishes within this.
constexpr auto kLimit = 30s;

struct Program {
  platform::FakeClipboard clipboard;
  platform::FakeKeyInjector keys;
  PasteQueue pastes{clipboard, keys, [](std::chrono::milliseconds) {}};
  std::vector<std::string> handed_over;  // the clipboard as each hand-over found it

  AppState state{nullptr, "/nonexistent/selvane-restart-test", nullptr, Settings{}};
  dictation::Services services;
  App app;
  std::unique_ptr<platform::GlobalShortcuts> shortcuts;
  int facilities_started = 0;

  Program() {
    clipboard.put("the user's text");
    hold_pastes_through_restart(pastes, [this](PasteQueue::ThenPastes then) {
      pastes.run_between_pastes(std::chrono::steady_clock::now() + kLimit,
                                [this] { handed_over.push_back(clipboard.current().value_or("")); }, then);
    });

    app.state = &state;
    app.dictation = &services;
    StartShortcuts start = [this]() -> Result<std::unique_ptr<platform::GlobalShortcuts>> {
      ++facilities_started;
      return std::unique_ptr<platform::GlobalShortcuts>(std::make_unique<platform::FakeGlobalShortcuts>());
    };
    shortcuts = std::move(*start());
    services.shortcuts = shortcuts.get();
    dictation::resume_shortcuts(app);  // both keys from the settings, as at start-up
    let_go_of_hotkeys_for_restart(app, shortcuts, std::move(start));
  }

  // Both hotkeys of the settings are registered with the facility the
  // program uses.
  bool has_its_hotkeys() {
    if (!shortcuts || services.shortcuts != shortcuts.get()) return false;
    for (const char* key : {"Ctrl+Shift+M", "Ctrl+M"})
      if (!shortcuts->is_registered(*platform::parse_accelerator(key))) return false;
    return true;
  }
};

// A paste asked for from another thread, as a transcription job would.
std::future<bool> paste_later(PasteQueue& pastes, std::string text) {
  return std::async(std::launch::async, [&pastes, text] { return pastes.paste_text(text).has_value(); });
}

TEST(Restart, PastesStayHeldAndKeysFreeThroughTheExecAndOnlyAFailedExecTakesThemBack) {
  // Kept for the whole process: the restart's steps refer to it.
  static Program program;
  ASSERT_TRUE(program.has_its_hotkeys());

  // The exec fails: while it runs, no paste starts and the keys are let go;
  // once it has failed, the waiting paste goes on and puts the user's text
  // back, and a new facility holds both hotkeys again.
  std::future<bool> during_first;
  shell::restart_with([&] {
    during_first = paste_later(program.pastes, "dictated");
    EXPECT_EQ(during_first.wait_for(kLook), std::future_status::timeout);
    EXPECT_TRUE(program.clipboard.writes().empty());
    EXPECT_EQ(program.shortcuts, nullptr);
    EXPECT_EQ(program.services.shortcuts, nullptr);
  });
  ASSERT_EQ(during_first.wait_for(kLimit), std::future_status::ready);
  EXPECT_TRUE(during_first.get());
  EXPECT_EQ(program.clipboard.writes(), (std::vector<std::string>{"dictated", "the user's text"}));
  EXPECT_EQ(program.handed_over, (std::vector<std::string>{"the user's text"}));
  EXPECT_EQ(program.facilities_started, 2);
  EXPECT_TRUE(program.has_its_hotkeys());

  // The next try hands over, holds and lets go again; this exec replaces the
  // process (here: it leaves by an exception, so nothing after it runs).
  std::future<bool> during_second;
  EXPECT_THROW(shell::restart_with([&] {
                 EXPECT_EQ(program.shortcuts, nullptr);
                 during_second = paste_later(program.pastes, "cut off");
                 throw std::runtime_error("replaced");
               }),
               std::runtime_error);
  EXPECT_EQ(program.handed_over.size(), 2u);
  EXPECT_EQ(program.facilities_started, 2);
  EXPECT_EQ(during_second.wait_for(kLook), std::future_status::timeout);
  EXPECT_EQ(program.clipboard.current(), "the user's text");

  // Let the held paste end, so the test can.
  program.pastes.resume();
  ASSERT_EQ(during_second.wait_for(kLimit), std::future_status::ready);
}

}  // namespace
}  // namespace selvane
