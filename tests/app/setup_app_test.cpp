/*
 * Runs setup_app and the tray handlers against a FakeShell, with start-up's outside work replaced
 * by hooks that only note they were called. A test builds the hooks from a Recorder, calls
 * setup_app, then compares the noted steps and what the fake shell was left holding: windows,
 * tray, autostart entry and emitted events. The later tests skip setup_app and call the tray
 * handlers on an App filled in by hand, which needs only a shell. The order of steps is part of
 * what is checked, as are which failures end start-up and which it survives.
 */
#include "app/setup_app.h"

#include <gtest/gtest.h>

#include <mutex>

#include "app/tray_handlers.h"
#include "core/app_state.h"
#include "core/log.h"
#include "shell/fake_shell.h"

namespace selvane::app {
namespace {

using shell::FakeShell;

// Global because the log sink is set to a plain function, which has no object to write to. It
// outlives a test, so a test that captures has to clear it first.
std::vector<std::string> g_lines;
void capture(std::string_view line) { g_lines.emplace_back(line); }

// The hooks keep a pointer to their Recorder, so it must outlive each setup_app call that uses
// them. Steps pile up across calls; nothing here clears them.
struct Recorder {
  std::vector<std::string> steps;
  StartupHooks hooks(Settings settings) {
    StartupHooks h;
    h.clear_leftovers = [this](const std::filesystem::path& dir) {
      steps.push_back("clear_leftovers " + dir.string());
    };
    h.load_settings = [this, settings](const std::filesystem::path& dir) {
      steps.push_back("load_settings " + dir.string());
      return settings;
    };
    h.spawn_audio_thread = [this](const std::optional<std::string>& device) -> Result<AudioStart> {
      steps.push_back("spawn_audio_thread " + device.value_or("default"));
      return AudioStart{nullptr, std::make_shared<LevelCell>()};
    };
    h.preload_engine = [this](const App& app) -> Result<void> {
      // Tells apart a call made before the state was wired into the App, so the exact list of
      // steps also proves that the state comes first.
      steps.push_back(app.state ? "preload_engine" : "preload_engine without state");
      // Fails each time, so a test whose setup_app succeeds with this hook also shows that a
      // missing model does not stop start-up.
      return fail("no model");
    };
    h.register_main_hotkey = [this](const App& app, const std::string& a) -> Result<void> {
      steps.push_back("main hotkey " + a);
      return {};
    };
    h.register_mute_hotkey = [this](const App& app, const std::string& a) -> Result<void> {
      steps.push_back("mute hotkey " + a);
      return {};
    };
    return h;
  }
};

TEST(SetupApp, RunsItsStepsInOrderAndLeavesTheProgramWired) {
  FakeShell sh;
  Recorder rec;
  Settings settings;
  settings.autostart = true;
  settings.input_device = "USB mic";
  Running running;
  shell::IconRgba icon{};
  // One non-zero element makes this icon differ from an empty one, so the tray comparison below
  // cannot pass on a default icon.
  icon[5] = 9;
  ASSERT_TRUE(setup_app(sh, rec.hooks(settings), icon, running));

  // "USB mic" shows that the loaded settings reach the audio step. The two key names were not set
  // above, so they are the defaults of Settings.
  EXPECT_EQ(rec.steps, (std::vector<std::string>{
                           "clear_leftovers /tmp/selvane-fake-data", "load_settings /tmp/selvane-fake-data",
                           "spawn_audio_thread USB mic",
                           "preload_engine", "main hotkey Ctrl+Shift+M", "mute hotkey Ctrl+M"}));
  ASSERT_TRUE(running.state);
  EXPECT_EQ(running.state->data_dir, "/tmp/selvane-fake-data");
  EXPECT_EQ(running.app.shell, &sh);
  EXPECT_EQ(running.app.events, &sh);
  EXPECT_EQ(running.app.autostart, &sh.autostart());
  EXPECT_TRUE(sh.autostart_.enabled);
  EXPECT_TRUE(sh.windows["bar"].non_activating);

  ASSERT_TRUE(sh.tray);
  EXPECT_EQ(sh.tray->id, "selvane-tray");
  EXPECT_EQ(sh.tray->tooltip, "Selvane — hold your hotkey to dictate");
  EXPECT_EQ(sh.tray->icon, icon);
  EXPECT_FALSE(sh.tray->menu_on_left_click);
  ASSERT_EQ(sh.tray->menu.size(), 2u);
  EXPECT_EQ(sh.tray->menu[0].id, "settings");
  EXPECT_EQ(sh.tray->menu[0].label, "Settings");
  EXPECT_EQ(sh.tray->menu[1].id, "quit");
  EXPECT_EQ(sh.tray->menu[1].label, "Quit Selvane");
  EXPECT_TRUE(sh.tray->menu[0].enabled && sh.tray->menu[1].enabled);
  // The engine hook failed, yet no event went out: that failure is not reported to the pages the
  // way a failed hotkey is.
  EXPECT_TRUE(sh.emitted.empty());

  // Closing the settings window only hides it.
  sh.send_window_event("main", {});
  EXPECT_TRUE(sh.window_exists("main"));
  EXPECT_FALSE(sh.windows["main"].visible);
}

TEST(SetupApp, AutostartOffRemovesTheEntryAndItsFailureIsIgnored) {
  FakeShell sh;
  Recorder rec;
  // Starts enabled, so that the false below can only come from setup_app switching it off for
  // settings that leave autostart off.
  sh.autostart_.enabled = true;
  Running running;
  ASSERT_TRUE(setup_app(sh, rec.hooks(Settings{}), {}, running));
  EXPECT_FALSE(sh.autostart_.enabled);

  FakeShell broken;
  broken.autostart_.error = "Permission denied (os error 13)";
  Running again;
  EXPECT_TRUE(setup_app(broken, rec.hooks(Settings{}), {}, again));
}

TEST(SetupApp, FailedHotkeysAreLoggedAndReportedInOrderAndStartUpGoesOn) {
  FakeShell sh;
  Recorder rec;
  StartupHooks hooks = rec.hooks(Settings{});
  hooks.register_main_hotkey = [](const App&, const std::string&) -> Result<void> { return fail("taken A"); };
  hooks.register_mute_hotkey = [](const App&, const std::string&) -> Result<void> { return fail("taken B"); };
  Running running;
  g_lines.clear();
  set_log_sink(capture);
  auto ok = setup_app(sh, hooks, {}, running);
  // Taken out before the first assertion: a failing ASSERT returns at once and would leave the
  // sink in place for later tests.
  set_log_sink(nullptr);
  ASSERT_TRUE(ok);
  EXPECT_EQ(g_lines, (std::vector<std::string>{"[selvane] show/hide hotkey registration FAILED: taken A\n",
                                               "[selvane] mute hotkey registration FAILED: taken B\n"}));
  ASSERT_EQ(sh.emitted.size(), 2u);
  EXPECT_EQ(sh.emitted[0].event, "selvane://state");
  // The detail is the hook's error text with the advice appended, while the log line above carries
  // the error alone.
  EXPECT_EQ(sh.emitted[0].payload, R"({"state":"error","detail":"taken A — rebind it in Settings"})");
  EXPECT_EQ(sh.emitted[1].payload, R"({"state":"error","detail":"taken B — rebind it in Settings"})");
  // The pages were still loading: one that listens now is given the last.
  EXPECT_EQ(sh.listen_late("selvane://state"), R"({"state":"error","detail":"taken B — rebind it in Settings"})");
  // The value kept for late listeners belongs to one event name, so the hotkey errors do not show
  // up under another.
  EXPECT_EQ(sh.listen_late("selvane://mode"), std::nullopt);
}

TEST(SetupApp, FatalFailures) {
  Recorder rec;
  {
    FakeShell sh;
    sh.data_dir_error = "no home directory";
    Running running;
    EXPECT_EQ(setup_app(sh, rec.hooks(Settings{}), {}, running).error(), "app data dir: no home directory");
    // The data directory is needed before the first hook runs. This holds only while this block
    // comes first, since the blocks below add steps to the same Recorder.
    EXPECT_TRUE(rec.steps.empty());
  }
  {
    FakeShell sh;
    StartupHooks hooks = rec.hooks(Settings{});
    hooks.spawn_audio_thread = [](const std::optional<std::string>&) -> Result<AudioStart> {
      return fail("no audio host");
    };
    Running running;
    // The hook's error comes back unchanged, unlike the data directory's, which gains a prefix.
    EXPECT_EQ(setup_app(sh, hooks, {}, running).error(), "no audio host");
  }
  {
    FakeShell sh;
    sh.tray_error = "tray broke";
    Running running;
    EXPECT_EQ(setup_app(sh, rec.hooks(Settings{}), {}, running).error(), "tray broke");
  }
}

TEST(TrayHandlers, ClosingTheSettingsWindowHidesItOnlyWhenATrayHostCanBringItBack) {
  struct Case {
    bool host;
    // Without a host there would be no tray icon to bring a hidden window back, so it stays
    // visible but minimised.
    bool visible_after, minimized_after;
    const char* call;
  };
  const Case cases[] = {
      {true, false, false, "hide_window main"},
      {false, true, true, "minimize_window main"},
  };
  for (const auto& c : cases) {
    FakeShell sh;
    sh.tray_host = c.host;
    App app{nullptr, &sh, &sh};
    // A default event is a close request; the Moved one below has to set its kind.
    shell::WindowEvent close;
    on_main_window_event(app, close);
    EXPECT_TRUE(close.prevent_close) << c.host;
    EXPECT_TRUE(sh.window_exists("main"));
    EXPECT_EQ(sh.windows["main"].visible, c.visible_after) << c.host;
    EXPECT_EQ(sh.windows["main"].minimized, c.minimized_after) << c.host;
    EXPECT_EQ(sh.calls, std::vector<std::string>{c.call});
    // Other window events leave the window alone.
    sh.calls.clear();
    shell::WindowEvent moved;
    moved.kind = shell::WindowEventKind::Moved;
    on_main_window_event(app, moved);
    EXPECT_FALSE(moved.prevent_close);
    EXPECT_TRUE(sh.calls.empty());
  }
}

TEST(TrayHandlers, LosingTheTrayHostBringsBackAHiddenSettingsWindowMinimised) {
  struct Case {
    const char* what;
    bool visible_before, minimized_before;
    bool visible_after, minimized_after;
    // The order matters: minimising before showing keeps the window from popping up over the
    // user's work. A window that is already visible needs no call, minimised or not.
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"hidden", false, false, true, true, {"minimize_window main", "show_window main"}},
      {"shown", true, false, true, false, {}},
      {"already minimised", true, true, true, true, {}},
  };
  for (const auto& c : cases) {
    FakeShell sh;
    App app{nullptr, &sh, &sh};
    shell::TrayDescription spec = tray_spec(app, shell::IconRgba{});
    // Reached through the tray description rather than directly, so the test also covers that
    // tray_spec connects the callback.
    ASSERT_TRUE(spec.on_host_lost);
    sh.windows["main"].visible = c.visible_before;
    sh.windows["main"].minimized = c.minimized_before;
    spec.on_host_lost();
    EXPECT_EQ(sh.windows["main"].visible, c.visible_after) << c.what;
    EXPECT_EQ(sh.windows["main"].minimized, c.minimized_after) << c.what;
    EXPECT_FALSE(sh.windows["main"].focused) << c.what;  // brought back, not pushed in front
    EXPECT_EQ(sh.calls, c.calls) << c.what;
  }
  // With the settings window gone, the handler must leave the shell alone.
  FakeShell without_main;
  without_main.remove_window("main");
  App app{nullptr, &without_main, &without_main};
  on_tray_host_lost(app);
  EXPECT_TRUE(without_main.calls.empty());
}

TEST(TrayHandlers, MenuItemsAndClicks) {
  FakeShell sh;
  App app{nullptr, &sh, &sh};
  // Hidden first, so that the "settings" item has something to change.
  sh.windows["main"].visible = false;
  on_tray_menu(app, "unknown");
  EXPECT_TRUE(sh.calls.empty());
  on_tray_menu(app, "settings");
  EXPECT_TRUE(sh.windows["main"].visible && sh.windows["main"].focused);
  EXPECT_FALSE(sh.exit_code);
  on_tray_menu(app, "quit");
  EXPECT_EQ(sh.exit_code, 0);

  struct Case {
    shell::TrayClick click;
    bool shows;
  };
  using shell::ButtonState;
  using shell::MouseButton;
  using shell::TrayClickKind;
  // A left click counts on press and on release alike; other buttons, double clicks and the
  // pointer entering do nothing.
  const Case cases[] = {
      {{TrayClickKind::Click, MouseButton::Left, ButtonState::Up}, true},
      {{TrayClickKind::Click, MouseButton::Left, ButtonState::Down}, true},
      {{TrayClickKind::Click, MouseButton::Right, ButtonState::Up}, false},
      {{TrayClickKind::Click, MouseButton::Middle, ButtonState::Up}, false},
      {{TrayClickKind::DoubleClick, MouseButton::Left, ButtonState::Up}, false},
      {{TrayClickKind::Enter, MouseButton::Left, ButtonState::Up}, false},
  };
  for (const auto& c : cases) {
    sh.calls.clear();
    on_tray_click(app, c.click);
    EXPECT_EQ(!sh.calls.empty(), c.shows);
  }
}

}  // namespace
}  // namespace selvane::app
