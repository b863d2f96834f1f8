// The real program under the test desktop, each run with a fresh HOME: its
// windows, a page's commands and events through the bridge (a probe script
// that test builds inject), start at login following the setting, storage
// that survives a restart, and quitting through the tray menu.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <gio/gio.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "../shell/fake_tray_host.h"
#include "../support/command_output.h"
#include "../support/private_keyring.h"
#include "../update/https_server.h"
#include "../update/test_package.h"
#include "../update/test_signer.h"

// Xlib last: its macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "../support/window_manager_move.h"
#include "../support/wm_request.h"
#include "../x11/desktop_support.h"
#include "../x11/person_keys.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/xtest_key_injector.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kProbe = R"JS((async () => {
  const s = window.selvane;
  if (!s || s.window.label !== "main") return;
  const say = (text) => console.log("PROBE " + text);
  say("storage=" + localStorage.getItem("probe.key"));
  localStorage.setItem("probe.key", "kept");
  await s.listen("selvane://state", (e) => say("event " + JSON.stringify(e.payload)));
  await s.invoke("event:emit", { event: "selvane://state", payload: { state: "idle", detail: "from the probe" } });
  const want = __AUTOSTART__;
  if (want !== null) {
    const r = await s.invoke("set_autostart", { enabled: want === "on" }).then(
      (v) => "ok " + JSON.stringify(v), (e) => "err " + e);
    say("set_autostart " + r);
  }
  const g = await s.invoke("get_settings").then((v) => "autostart=" + v.autostart, (e) => "err " + e);
  say("get_settings " + g);
  try { await s.invoke("window:set_size", {}); } catch (e) { say("refused " + e); }
  say("done");
})();)JS";

// Frames inside the settings page try the core: each posts get_settings to
// the webview's handler itself and through the page's API, and reports back.
constexpr const char* kFrameProbe = R"JS((async () => {
  const s = window.selvane;
  if (!s || s.window.label !== "main") return;
  const say = (text) => console.log("PROBE " + text);
  const child = (which) => `<script>
    const report = (how, r) => parent.postMessage("${which} " + how + ": " + r, "*");
    const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.selvane;
    if (!h) report("handler", "none");
    else h.postMessage({ call: "get_settings", args: {} }).then(
      (r) => report("handler", r[0] === "1" ? "obeyed" : JSON.parse(r.slice(1))), (e) => report("handler", "error " + e));
    try {
      parent.selvane.invoke("get_settings").then(() => report("page api", "obeyed"), (e) => report("page api", e));
    } catch (e) { report("page api", "unreachable " + e.name); }
  <\/script>`;
  const seen = [];
  window.addEventListener("message", (e) => { seen.push(e.data); say("frame " + e.data); });
  const sandboxed = document.createElement("iframe");
  sandboxed.setAttribute("sandbox", "allow-scripts");
  sandboxed.srcdoc = child("sandboxed");
  document.body.appendChild(sandboxed);
  const same = document.createElement("iframe");
  same.srcdoc = child("same-origin");
  document.body.appendChild(same);
  const until = Date.now() + 20000;
  while (seen.length < 4 && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
  const g = await s.invoke("get_settings").then((v) => "ok " + typeof v.hotkey, (e) => "err " + e);
  say("page get_settings " + g);
  say("done");
})();)JS";

// Every page says when its page API works: the settings page by the
// answer of get_settings and, once its start-up model status is in (the
// download button or an idle badge), by its banner; the bar by listening.
constexpr const char* kPagesProbe = R"JS((async () => {
  const s = window.selvane;
  if (!s) return;
  const label = s.window.label;
  const say = (text) => console.log("PROBE " + label + " " + text);
  if (label === "bar") {
    await s.listen("selvane://mode", () => {});
    say("page api");
    return;
  }
  if (label !== "main") return;
  const g = await s.invoke("get_settings").then((v) => "ok " + typeof v.hotkey, (e) => "err " + e);
  say("get_settings " + g);
  const $ = (id) => document.getElementById(id);
  const until = Date.now() + 30000;
  while (Date.now() < until && $("dl").style.display !== "inline-block" && $("badge").textContent !== "idle")
    await new Promise((r) => setTimeout(r, 50));
  say("banner " + $("state").className + " | " + $("detail").textContent);
})();)JS";

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The web processes (WebKitWebProcess) below a process, at any depth.
std::vector<pid_t> web_processes_below(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> name;
  for (const auto& dir : fs::directory_iterator("/proc")) {
    pid_t pid = std::atoi(dir.path().filename().c_str());
    if (pid <= 0) continue;
    std::ifstream in(dir.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || stat.size() < close + 4) continue;
    if (stat[close + 2] == 'Z') continue;  // already ended
    name[pid] = stat.substr(open + 1, close - open - 1);
    parent[pid] = std::atoi(stat.c_str() + close + 4);
  }
  std::vector<pid_t> found;
  for (const auto& [pid, comm] : name) {
    if (!comm.starts_with("WebKitWebProces")) continue;
    for (pid_t up = parent[pid]; up > 1; up = parent[up])
      if (up == root) {
        found.push_back(pid);
        break;
      }
  }
  return found;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string run_cmd(const std::string& cmd) { return selvane::testing::command_output(cmd); }

class Program {
 public:
  explicit Program(const fs::path& home) : home_(home) {}
  ~Program() { stop(); }

  // "NAME=value" entries that replace the test's own for the program.
  std::vector<std::string> env_override;
  // The program to start, when not the one the build made.
  std::optional<fs::path> executable;

  // autostart: the probe's set_autostart call ("on", "off"), or none.
  // probe: a probe of the test's own instead of kProbe.
  void start(std::optional<std::string> autostart = std::nullopt, std::optional<std::string> own_probe = std::nullopt) {
    std::vector<std::string> env;
    auto overridden = [&](std::string_view v) {
      for (const auto& o : env_override)
        if (v.starts_with(o.substr(0, o.find('=') + 1))) return true;
      return false;
    };
    for (char** e = environ; *e; ++e) {
      std::string_view v = *e;
      if (v.starts_with("HOME=") || v.starts_with("XDG_CONFIG_HOME=") || v.starts_with("XDG_DATA_HOME=") ||
          v.starts_with("XDG_CACHE_HOME=") || overridden(v))
        continue;
      env.emplace_back(v);
    }
    env.insert(env.end(), env_override.begin(), env_override.end());
    env.push_back("HOME=" + home_.string());
    env.push_back("SELVANE_PAGE_CONSOLE=1");
    // The settings page looks for updates at start: keep that on this machine.
    if (!overridden("SELVANE_UPDATE_ENDPOINT=")) env.push_back("SELVANE_UPDATE_ENDPOINT=http://127.0.0.1:9/latest.json");
    env.push_back("SELVANE_TEST_PROBE_SCRIPT=" + (home_ / "probe.js").string());
    std::string probe = kProbe;
    probe.replace(probe.find("__AUTOSTART__"), 13, autostart ? "\"" + *autostart + "\"" : "null");
    std::ofstream(home_ / "probe.js") << (own_probe ? *own_probe : probe);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    err_ = home_ / ("stderr-" + std::to_string(++runs_) + ".txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string exe = executable ? executable->string() : std::string(SELVANE_BINARY_DIR) + "/selvane";
    char* argv[] = {exe.data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  std::string err() const { return read_file(err_); }

  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit = 30s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (err().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // The exit status, or -1 when it did not end in time.
  int wait_exit(std::chrono::milliseconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid() const { return pid_; }

 private:
  fs::path home_;
  fs::path err_;
  pid_t pid_ = -1;
  int runs_ = 0;
};

struct FreshHome {
  fs::path path;
  FreshHome() {
    char tmpl[] = "/tmp/selvane-program-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~FreshHome() {
    // The program's page processes may outlive it by a moment.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// "<title>" <w>x<h> lines of the program's toplevel windows, by role.
std::string window_line(const std::string& role) {
  std::string ids = run_cmd("xwininfo -root -tree | grep '(\"selvane\" \"Selvane\")' | awk '{print $1}'");
  std::istringstream in(ids);
  std::string id;
  while (in >> id) {
    std::string props = run_cmd("xprop -id " + id + " WM_WINDOW_ROLE 2>/dev/null");
    if (props.find("\"" + role + "\"") == std::string::npos) continue;
    return run_cmd("xwininfo -id " + id + " | grep -E 'xwininfo:|Width|Height|Map State'");
  }
  return "";
}

std::string window_id(const std::string& role) {
  std::string ids = run_cmd("xwininfo -root -tree | grep '(\"selvane\" \"Selvane\")' | awk '{print $1}'");
  std::istringstream in(ids);
  std::string id;
  while (in >> id)
    if (run_cmd("xprop -id " + id + " WM_WINDOW_ROLE 2>/dev/null").find("\"" + role + "\"") != std::string::npos)
      return id;
  return "";
}

// Asks the window manager to close a window, as its close button does.
void close_window(const std::string& id) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return;
  selvane::testing::send_wm_request(dpy, static_cast<Window>(std::stoul(id, nullptr, 16)), "_NET_CLOSE_WINDOW",
                                    {CurrentTime, 2});  // from a pager
  XFlush(dpy);
  XCloseDisplay(dpy);
}

// The ICCCM state the window manager gave a window: "Normal", "Iconic",
// "Withdrawn" (or empty when it has none).
std::string wm_state(const std::string& id) {
  std::string out = run_cmd("xprop -id " + id + " WM_STATE 2>/dev/null");
  auto at = out.find("window state: ");
  if (at == std::string::npos) return "";
  at += 14;
  return out.substr(at, out.find('\n', at) - at);
}

// Asks the window manager to activate a window, as a taskbar or a window
// list does.
void activate_window(const std::string& id) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return;
  selvane::testing::send_wm_request(dpy, static_cast<Window>(std::stoul(id, nullptr, 16)), "_NET_ACTIVE_WINDOW",
                                    {2, CurrentTime});  // from a pager
  XFlush(dpy);
  XCloseDisplay(dpy);
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class ProgramDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X11 display (scripts/with-desktop)";
  }
};

TEST_F(ProgramDesktop, StartsWithItsWindowsAnswersPagesAndQuitsFromTheTray) {
  selvane::testing::FakeTrayHost host;
  ASSERT_TRUE(host.ready());
  FreshHome home;
  Program program(home.path);
  program.start();
  ASSERT_TRUE(program.wait_for_output("PROBE done")) << program.err();
  std::string err = program.err();
  EXPECT_NE(err.find("PROBE storage=null"), std::string::npos) << err;
  EXPECT_NE(err.find(R"(PROBE event {"detail":"from the probe","state":"idle"})"), std::string::npos) << err;
  EXPECT_NE(err.find("PROBE get_settings autostart=false"), std::string::npos) << err;
  EXPECT_NE(err.find("PROBE refused Command window:set_size not allowed by ACL"), std::string::npos) << err;
  // The first start writes no settings file.
  EXPECT_FALSE(fs::exists(home.path / ".local/share/com.orlenfield.selvane/settings.json"));

  std::string main = window_line("main"), bar = window_line("bar"), guide = window_line("guide");
  EXPECT_NE(main.find("\"Selvane\""), std::string::npos) << main;
  EXPECT_NE(main.find("Width: 560"), std::string::npos) << main;
  EXPECT_NE(main.find("Height: 640"), std::string::npos) << main;
  EXPECT_NE(main.find("IsViewable"), std::string::npos) << main;
  EXPECT_NE(bar.find("Width: 580"), std::string::npos) << bar;
  EXPECT_NE(bar.find("Height: 108"), std::string::npos) << bar;
  EXPECT_NE(bar.find("IsUnMapped"), std::string::npos) << bar;
  EXPECT_NE(guide.find("\"Selvane Guide\""), std::string::npos) << guide;
  EXPECT_NE(guide.find("Width: 820"), std::string::npos) << guide;
  EXPECT_NE(guide.find("Height: 900"), std::string::npos) << guide;
  EXPECT_NE(guide.find("IsUnMapped"), std::string::npos) << guide;

  auto item = host.wait_for_item(10s);
  ASSERT_TRUE(item);
  auto menu = host.menu(*item, "/MenuBar");
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].second, "Settings");
  EXPECT_EQ(menu[1].second, "Quit Selvane");
  ASSERT_TRUE(host.click(*item, "/MenuBar", menu[1].first));
  EXPECT_EQ(program.wait_exit(), 0);
  // Only our own lines on standard error, besides the probe's console lines.
  std::istringstream lines(program.err());
  for (std::string line; std::getline(lines, line);)
    if (line.find("CONSOLE ") == std::string::npos) {
      EXPECT_TRUE(line.starts_with("[selvane] ")) << line;
    }
}

TEST_F(ProgramDesktop, StartAtLoginFollowsTheSettingAndStorageSurvivesARestart) {
  FreshHome home;
  const fs::path entry = home.path / ".config/autostart/com.orlenfield.selvane.desktop";
  const fs::path data = home.path / ".local/share/com.orlenfield.selvane";
  Program program(home.path);

  // set_autostart from the page creates the entry and saves the setting.
  program.start("on");
  ASSERT_TRUE(program.wait_for_output("PROBE done")) << program.err();
  EXPECT_NE(program.err().find("PROBE set_autostart ok null"), std::string::npos) << program.err();
  ASSERT_TRUE(fs::exists(entry)) << program.err();
  std::string text = read_file(entry);
  std::string exe = fs::canonical(std::string(SELVANE_BINARY_DIR) + "/selvane").string();
  EXPECT_NE(text.find("\nExec=" + exe + "\n"), std::string::npos) << text;
  program.stop();

  // A new start keeps the page's storage and, from the saved setting, the entry.
  fs::remove(entry);
  program.start();
  ASSERT_TRUE(program.wait_for_output("PROBE done")) << program.err();
  EXPECT_NE(program.err().find("PROBE storage=kept"), std::string::npos) << program.err();
  EXPECT_NE(program.err().find("PROBE get_settings autostart=true"), std::string::npos) << program.err();
  EXPECT_TRUE(fs::exists(entry));
  program.stop();

  // And off: the start removes it.
  std::ofstream(data / "settings.json") << R"({"autostart": false})";
  program.start();
  ASSERT_TRUE(program.wait_for_output("PROBE done")) << program.err();
  EXPECT_FALSE(fs::exists(entry));
}

TEST_F(ProgramDesktop, ClosingTheSettingsWindowHidesItUntilTheTrayBringsItBack) {
  selvane::testing::FakeTrayHost host;
  ASSERT_TRUE(host.ready());
  FreshHome home;
  Program program(home.path);
  program.start();
  ASSERT_TRUE(program.wait_for_output("PROBE done")) << program.err();
  auto item = host.wait_for_item(10s);
  ASSERT_TRUE(item);
  ASSERT_TRUE(program.wait_for_output("tray icon shown by a tray host")) << program.err();
  std::string main = window_id("main");
  ASSERT_FALSE(main.empty());
  auto mapped = [&] { return window_line("main").find("IsViewable") != std::string::npos; };

  close_window(main);
  ASSERT_TRUE(eventually([&] { return !mapped(); }));
  EXPECT_EQ(window_id("main"), main);  // hidden, not destroyed
  ASSERT_TRUE(host.activate(*item));    // a left click on the icon
  ASSERT_TRUE(eventually(mapped));

  close_window(main);
  ASSERT_TRUE(eventually([&] { return !mapped(); }));
  auto menu = host.menu(*item, "/MenuBar");
  ASSERT_EQ(menu.size(), 2u);
  ASSERT_TRUE(host.click(*item, "/MenuBar", menu[0].first));  // "Settings"
  ASSERT_TRUE(eventually(mapped));
  EXPECT_EQ(program.wait_exit(0ms), -1);  // still running
}

TEST_F(ProgramDesktop, WithoutATrayHostClosingTheSettingsWindowMinimisesIt) {
  FreshHome home;
  Program program(home.path);
  program.start();
  ASSERT_TRUE(program.wait_for_output("PROBE done")) << program.err();
  ASSERT_TRUE(program.wait_for_output("no tray host on this desktop")) << program.err();
  std::string main = window_id("main");
  ASSERT_FALSE(main.empty());
  ASSERT_TRUE(eventually([&] { return wm_state(main) == "Normal"; })) << wm_state(main);

  close_window(main);
  ASSERT_TRUE(eventually([&] { return wm_state(main) == "Iconic"; })) << wm_state(main);
  EXPECT_EQ(window_id("main"), main);  // not destroyed

  // The window manager can bring it back (a taskbar, a window list).
  activate_window(main);
  ASSERT_TRUE(eventually([&] { return wm_state(main) == "Normal"; })) << wm_state(main);
  EXPECT_TRUE(eventually([&] { return window_line("main").find("IsViewable") != std::string::npos; }));
  EXPECT_EQ(program.wait_exit(0ms), -1);  // still running
}

// A watcher alone is not a tray: closing minimises until a host shows the
// icon, and a host that leaves brings a hidden settings window back.
TEST_F(ProgramDesktop, ClosingTheSettingsWindowHidesItOnlyWhileATrayHostShowsTheIcon) {
  struct Case {
    const char* what;
    selvane::testing::FakeTrayHost::Options watcher;
  };
  const Case cases[] = {
      {"watcher without a host", {.host = false}},
      {"registration not answered yet", {.host = true, .hold_registrations = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    selvane::testing::FakeTrayHost host(c.watcher);
    ASSERT_TRUE(host.ready());
    FreshHome home;
    Program program(home.path);
    program.start();
    ASSERT_TRUE(program.wait_for_output("PROBE done")) << program.err();
    ASSERT_TRUE(host.wait_for_item(10s));
    ASSERT_TRUE(eventually([&] { return host.host_reads() >= 1; }));
    std::string main = window_id("main");
    ASSERT_FALSE(main.empty());
    ASSERT_TRUE(eventually([&] { return wm_state(main) == "Normal"; })) << wm_state(main);

    close_window(main);
    ASSERT_TRUE(eventually([&] { return wm_state(main) == "Iconic"; })) << wm_state(main);

    // Once a host shows the icon, closing hides.
    host.set_host(true);
    host.release_registrations();
    ASSERT_TRUE(program.wait_for_output("tray icon shown by a tray host")) << program.err();
    activate_window(main);
    ASSERT_TRUE(eventually([&] { return wm_state(main) == "Normal"; })) << wm_state(main);
    close_window(main);
    ASSERT_TRUE(eventually([&] { return window_line("main").find("IsUnMapped") != std::string::npos; }));
    EXPECT_NE(wm_state(main), "Iconic");

    // The host leaves while the window is hidden: the window is back, minimised.
    host.set_host(false);
    ASSERT_TRUE(eventually([&] { return wm_state(main) == "Iconic"; })) << wm_state(main) << program.err();
    activate_window(main);
    ASSERT_TRUE(eventually([&] { return wm_state(main) == "Normal"; })) << wm_state(main);
    EXPECT_EQ(program.wait_exit(0ms), -1);  // still running
  }
}

TEST_F(ProgramDesktop, FramesInsideThePageCannotReachTheCore) {
  FreshHome home;
  Program program(home.path);
  program.start(std::nullopt, kFrameProbe);
  ASSERT_TRUE(program.wait_for_output("PROBE done", 40s)) << program.err();
  std::string err = program.err();
  // Each frame's own message to the handler carries no secret: refused.
  for (const char* which : {"sandboxed", "same-origin"})
    EXPECT_NE(err.find(std::string("PROBE frame ") + which + " handler: Command get_settings not allowed by ACL"),
              std::string::npos)
        << which << "\n" << err;
  // Neither frame can use the page's own API: what an iframe of the page's
  // document loads never shares the page's origin, so the page's window is
  // out of its reach.
  EXPECT_EQ(err.find("page api: obeyed"), std::string::npos) << err;
  EXPECT_EQ(err.find("handler: obeyed"), std::string::npos) << err;
  for (const char* which : {"sandboxed", "same-origin"})
    EXPECT_NE(err.find(std::string("PROBE frame ") + which + " page api: unreachable SecurityError"),
              std::string::npos)
        << which << "\n" << err;
  // The page itself still reaches the core.
  EXPECT_NE(err.find("PROBE page get_settings ok string"), std::string::npos) << err;
}

// A named pipe where settings.json belongs is not waited on: the program
// starts with the defaults, says why, and registers its hotkeys.
TEST_F(ProgramDesktop, StartsPastANamedPipeAsItsSettingsFile) {
  FreshHome home;
  const fs::path data = home.path / ".local/share/com.orlenfield.selvane";
  fs::create_directories(data);
  ASSERT_EQ(::mkfifo((data / "settings.json").c_str(), 0600), 0);
  Program program(home.path);
  program.start();
  EXPECT_TRUE(program.wait_for_output("Show hotkey Ctrl+Shift+M registered OK", 60s)) << program.err();
  EXPECT_TRUE(program.wait_for_output("Mute hotkey Ctrl+M registered OK", 60s)) << program.err();
  EXPECT_NE(program.err().find("[selvane] settings file " + (data / "settings.json").string() +
                               " is not readable (a named pipe); using the default settings\n"),
            std::string::npos)
      << program.err();
  EXPECT_TRUE(fs::is_fifo(data / "settings.json"));  // start-up writes nothing
}

// A Secret Service that owns its name on a private session bus and never
// answers a call, as a keyring whose unlock prompt nobody answers.
class SilentKeyring {
 public:
  SilentKeyring() {
    std::istringstream out(run_cmd("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null"));
    std::getline(out, address_);
    out >> daemon_pid_;
    if (address_.empty() || daemon_pid_ <= 0) return;
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) {
      g_clear_error(&error);
      return;
    }
    // Every call addressed to us is dropped unanswered.
    g_dbus_connection_add_filter(
        connection_,
        [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
          if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            g_object_unref(message);
            return nullptr;
          }
          return message;
        },
        nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply) {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      owned_ = result == 1;  // primary owner
      g_variant_unref(reply);
    }
    g_clear_error(&error);
  }
  ~SilentKeyring() {
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    if (daemon_pid_ > 0) ::kill(daemon_pid_, SIGTERM);
  }
  bool ready() const { return owned_; }
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t daemon_pid_ = -1;
  GDBusConnection* connection_ = nullptr;
  bool owned_ = false;
};

// With a cloud key still in settings.json and a keyring that never answers,
// start-up goes on to its hotkeys, says the key store did not answer (never
// the key), and the key stays in the file.
TEST_F(ProgramDesktop, StartsWithASilentKeyringAndKeepsTheKeyInTheFile) {
  SilentKeyring keyring;
  ASSERT_TRUE(keyring.ready());
  FreshHome home;
  const fs::path data = home.path / ".local/share/com.orlenfield.selvane";
  fs::create_directories(data);
  const std::string original = R"({"groq_api_key": "gsk_desktop_silent_keyring"})";
  std::ofstream(data / "settings.json") << original;
  Program program(home.path);
  // No accessibility bridge: nothing else gets started on the private bus.
  program.env_override = {"DBUS_SESSION_BUS_ADDRESS=" + keyring.address(), "NO_AT_BRIDGE=1"};
  program.start();
  EXPECT_TRUE(program.wait_for_output("Mute hotkey Ctrl+M registered OK", 60s)) << program.err();
  EXPECT_TRUE(program.wait_for_output(
      "[selvane] key store did not answer within 5 s; going on without it (storing the cloud key)\n", 60s))
      << program.err();
  EXPECT_EQ(read_file(data / "settings.json"), original);
  EXPECT_EQ(program.err().find("gsk_desktop_silent_keyring"), std::string::npos);
}

// The settings page sends 50 MB where a language and a dictation mode go.
constexpr const char* kOversizeProbe = R"JS((async () => {
  const s = window.selvane;
  if (!s || s.window.label !== "main") return;
  const say = (text) => console.log("PROBE " + text);
  const big = "x".repeat(50 * 1000 * 1000);
  for (const [command, key] of [["set_language", "language"], ["set_dictation_mode", "mode"]]) {
    const t0 = performance.now();
    const r = await s.invoke(command, { [key]: big }).then(() => "saved", (e) => "refused " + e);
    say(command + " " + r + " | " + Math.round(performance.now() - t0) + " ms");
  }
  const t1 = performance.now();
  const g = await s.invoke("get_settings").then(
    (v) => "language=" + v.language + " mode=" + v.dictation_mode, (e) => "err " + e);
  say("get_settings " + g + " | " + Math.round(performance.now() - t1) + " ms");
  say("done");
})();)JS";

// The milliseconds a probe line "PROBE <what> | N ms" reports, or -1.
long probe_ms(const std::string& err, const std::string& what) {
  const auto at = err.find("PROBE " + what + " | ");
  if (at == std::string::npos) return -1;
  return std::atol(err.c_str() + at + 6 + what.size() + 3);
}

// A call far over what a call may carry is refused within seconds with a
// short text, nothing is saved, and the program answers the next call.
TEST_F(ProgramDesktop, AFiftyMegabyteArgumentIsRefusedAndTheProgramGoesOn) {
  FreshHome home;
  const fs::path data = home.path / ".local/share/com.orlenfield.selvane";
  Program program(home.path);
  program.start(std::nullopt, kOversizeProbe);
  ASSERT_TRUE(program.wait_for_output("PROBE done", 90s)) << program.err().substr(0, 4000);
  const std::string err = program.err();
  for (const std::string command : {"set_language", "set_dictation_mode"}) {
    const std::string what = command + " refused invalid args for command `" + command +
                             "`: larger than the 4 MiB a call may carry";
    const long ms = probe_ms(err, what);
    ASSERT_GE(ms, 0) << err.substr(0, 4000);
    EXPECT_LT(ms, 10000) << what;
  }
  const long answered = probe_ms(err, "get_settings language=en mode=toggle");
  ASSERT_GE(answered, 0) << err.substr(0, 4000);
  EXPECT_LT(answered, 10000);
  std::printf("refused after %ld and %ld ms; get_settings answered after %ld ms\n",
              probe_ms(err, "set_language refused invalid args for command `set_language`: larger than the 4 MiB a call may carry"),
              probe_ms(err, "set_dictation_mode refused invalid args for command `set_dictation_mode`: larger than the 4 MiB a call may carry"),
              answered);
  EXPECT_FALSE(fs::exists(data / "settings.json"));
  EXPECT_LT(err.size(), 100000u) << "no value is echoed whole";
  EXPECT_EQ(program.wait_exit(0ms), -1);  // still running
}

// The settings page fills settings.json with calls just under the cap each;
// the one that would make the file larger than its reader takes is refused,
// and a restart finds every setting that was saved.
constexpr const char* kFillProbe = R"JS((async () => {
  const s = window.selvane;
  if (!s || s.window.label !== "main") return;
  const say = (text) => console.log("PROBE " + text);
  const part = (c) => c.repeat(3900 * 1024);
  const calls = [
    ["set_dictionary", { pairs: [["heard", part("d")]] }],
    ["set_snippets", { pairs: [["trigger", part("s")]] }],
    ["set_ollama_model", { model: part("m") }],
    ["set_app_styles", { pairs: [[part("a"), "chat"]] }],
    ["set_language", { language: part("l") }],
  ];
  for (const [command, args] of __FILL__ ? calls : []) {
    const r = await s.invoke(command, args).then(() => "saved", (e) => "refused " + e);
    say(command + " " + r);
  }
  const v = await s.invoke("get_settings");
  say("sizes " + [v.dictionary[0][1].length, v.snippets[0][1].length, v.ollama_model.length,
                  v.app_styles[0][0].length, v.language].join(" "));
  say("done");
})();)JS";

TEST_F(ProgramDesktop, SettingsAsLargeAsTheFileHoldsSurviveARestart) {
  FreshHome home;
  const fs::path file = home.path / ".local/share/com.orlenfield.selvane/settings.json";
  Program program(home.path);
  std::string probe = kFillProbe;
  const std::size_t at = probe.find("__FILL__");
  program.start(std::nullopt, std::string(probe).replace(at, 8, "true"));
  ASSERT_TRUE(program.wait_for_output("PROBE done", 120s)) << program.err().substr(0, 4000);
  std::string err = program.err();
  for (const char* command : {"set_dictionary", "set_snippets", "set_ollama_model", "set_app_styles"})
    EXPECT_NE(err.find(std::string("PROBE ") + command + " saved"), std::string::npos) << command << "\n" << err;
  EXPECT_NE(err.find("PROBE set_language refused settings not saved: settings.json would take "),
            std::string::npos)
      << err;
  const std::string sizes = "PROBE sizes 3993600 3993600 3993600 3993600 en";
  EXPECT_NE(err.find(sizes), std::string::npos) << err;
  ASSERT_TRUE(fs::exists(file));
  EXPECT_LE(fs::file_size(file), 16u * 1024 * 1024);
  program.stop();

  program.start(std::nullopt, std::string(probe).replace(at, 8, "false"));
  ASSERT_TRUE(program.wait_for_output("PROBE done", 120s)) << program.err().substr(0, 4000);
  err = program.err();
  EXPECT_NE(err.find(sizes), std::string::npos) << err;
  EXPECT_EQ(err.find("not readable"), std::string::npos) << err;
}

TEST_F(ProgramDesktop, ItsPagesComeBackAfterTheirWebProcessIsKilled) {
  FreshHome home;
  Program program(home.path);
  program.start(std::nullopt, kPagesProbe);
  ASSERT_TRUE(program.wait_for_output("PROBE main get_settings ok string", 60s)) << program.err();
  ASSERT_TRUE(program.wait_for_output("PROBE bar page api", 60s)) << program.err();
  std::vector<pid_t> web;
  ASSERT_TRUE(eventually([&] { return !(web = web_processes_below(program.pid())).empty(); })) << program.err();
  for (pid_t pid : web) ::kill(pid, SIGKILL);  // as the out-of-memory killer does
  EXPECT_TRUE(eventually([&] { return count_of(program.err(), "PROBE main get_settings ok string") == 2; }, 20s))
      << program.err();
  EXPECT_TRUE(eventually([&] { return count_of(program.err(), "PROBE bar page api") == 2; }, 20s)) << program.err();
  for (const char* label : {"main", "bar"})
    EXPECT_NE(program.err().find(std::string("[selvane] page process of window ") + label +
                                 " crashed; loading the page again\n"),
              std::string::npos)
        << label << "\n" << program.err();
  EXPECT_EQ(program.wait_exit(0ms), -1);  // still running
}

// The bar page says every place its window reports, the places its own
// script saves, and each release of a button it sees.
constexpr const char* kBarMovesProbe = R"JS((async () => {
  const s = window.selvane;
  if (!s || s.window.label !== "bar") return;
  const say = (text) => console.log("PROBE bar " + text);
  window.addEventListener("mouseup", () => say("mouseup"), true);
  await s.window.onMoved((p) => say("moved " + p.x + "," + p.y));
  say("listening");
})();)JS";

// Busy loops on every other core while it lives, as a loaded machine has.
class BusyMachine {
 public:
  BusyMachine() {
    unsigned n = std::max(2u, std::thread::hardware_concurrency() / 2);
    for (unsigned i = 0; i < n; ++i)
      threads_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
  }
  ~BusyMachine() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// Ten starts on a busy machine, each showing the bar with its show/hide key
// held as a person holds it: the bar shows at its saved place, reports no
// other, and the saved place stays in settings.json.
TEST_F(ProgramDesktop, TenStartsOnABusyMachineKeepTheSavedBarPosition) {
  BusyMachine busy;
  FreshHome home;
  const fs::path data = home.path / ".local/share/com.orlenfield.selvane";
  fs::create_directories(data);
  const fs::path settings = data / "settings.json";
  Program program(home.path);
  for (int run = 1; run <= 10; ++run) {
    SCOPED_TRACE("start " + std::to_string(run));
    std::ofstream(settings) << R"({"bar_x": 640, "bar_y": 300})";
    program.start(std::nullopt, kBarMovesProbe);
    ASSERT_TRUE(program.wait_for_output("PROBE bar listening", 60s)) << program.err();
    ASSERT_TRUE(program.wait_for_output("Show hotkey Ctrl+Shift+M registered OK", 60s)) << program.err();
    run_cmd("xdotool keydown ctrl+shift+m; sleep 0.15; xdotool keyup m shift ctrl");
    ASSERT_TRUE(eventually([&] {
      std::string bar = run_cmd("xwininfo -id " + window_id("bar"));
      return bar.find("IsViewable") != std::string::npos && bar.find("Absolute upper-left X:  640\n") != std::string::npos &&
             bar.find("Absolute upper-left Y:  300\n") != std::string::npos;
    }, 30s)) << program.err();
    // Shown there, the page hears of it and saves it.
    ASSERT_TRUE(program.wait_for_output("PROBE bar moved 640,300", 30s)) << program.err();
    program.stop();
    std::string err = program.err();
    EXPECT_EQ(count_of(err, "PROBE bar moved "), count_of(err, "PROBE bar moved 640,300")) << err;
    auto saved = nlohmann::json::parse(read_file(settings), nullptr, false);
    EXPECT_EQ(saved.value("bar_x", -1), 640) << saved.dump();
    EXPECT_EQ(saved.value("bar_y", -1), 300) << saved.dump();
  }
}

std::optional<std::pair<int, int>> bar_place() {
  std::string bar = run_cmd("xwininfo -id " + window_id("bar"));
  auto x = bar.find("Absolute upper-left X:"), y = bar.find("Absolute upper-left Y:");
  if (bar.find("IsViewable") == std::string::npos || x == std::string::npos || y == std::string::npos)
    return std::nullopt;
  return std::pair{std::atoi(bar.c_str() + x + 22), std::atoi(bar.c_str() + y + 22)};
}

void press_show_hide_key() { run_cmd("xdotool keydown ctrl+shift+m; sleep 0.15; xdotool keyup m shift ctrl"); }

// A click on the bar's caption as quick as a touchpad tap, its press and
// release together, is a plain click: the window manager is not left moving
// the bar, the keyboard stays free and the show/hide key still works. A
// press held and dragged still moves the bar, and the place is saved.
TEST_F(ProgramDesktop, AQuickClickOnTheBarLeavesTheKeyboardFreeAndADragMovesIt) {
  FreshHome home;
  const fs::path data = home.path / ".local/share/com.orlenfield.selvane";
  fs::create_directories(data);
  const fs::path settings = data / "settings.json";
  std::ofstream(settings) << R"({"bar_x": 400, "bar_y": 300})";
  Program program(home.path);
  program.start(std::nullopt, kBarMovesProbe);
  ASSERT_TRUE(program.wait_for_output("PROBE bar listening", 60s)) << program.err();
  ASSERT_TRUE(program.wait_for_output("Show hotkey Ctrl+Shift+M registered OK", 60s)) << program.err();
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  press_show_hide_key();
  ASSERT_TRUE(eventually([&] { return bar_place() == std::pair{400, 300}; }, 30s)) << program.err();
  ASSERT_FALSE(selvane::testing::keyboard_taken(dpy));

  // The caption, empty for now, lies 290, 46 into the bar's window.
  selvane::testing::click_at_once(dpy, 690, 346);
  ASSERT_TRUE(program.wait_for_output("PROBE bar mouseup", 30s)) << program.err();
  EXPECT_EQ(selvane::testing::window_manager_holds_keyboard(dpy), false)
      << "after a quick click on the bar the window manager holds the keyboard";
  ASSERT_TRUE(selvane::testing::move_pointer_to(dpy, 900, 500));
  EXPECT_EQ(bar_place(), (std::pair{400, 300}));
  press_show_hide_key();
  EXPECT_TRUE(eventually([&] { return !bar_place(); }, 30s)) << "the show/hide key did not hide the bar";

  // Held and dragged: a step of two pixels is still a press; the next one
  // starts the move, which carries the bar as far as the pointer goes on.
  press_show_hide_key();
  ASSERT_TRUE(eventually([&] { return bar_place() == std::pair{400, 300}; }, 30s)) << program.err();
  XTestFakeMotionEvent(dpy, -1, 690, 346, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  XTestFakeMotionEvent(dpy, -1, 692, 347, CurrentTime);
  XSync(dpy, False);
  XTestFakeMotionEvent(dpy, -1, 700, 352, CurrentTime);
  XSync(dpy, False);
  EXPECT_TRUE(eventually([&] { return selvane::testing::keyboard_taken(dpy); }, 30s)) << "no move began";
  XTestFakeMotionEvent(dpy, -1, 790, 406, CurrentTime);
  XSync(dpy, False);
  EXPECT_TRUE(eventually([&] { return bar_place() == std::pair{500, 360}; }, 30s))
      << "the bar is at " << (bar_place() ? bar_place()->first : -1) << "," << (bar_place() ? bar_place()->second : -1);
  XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  XSync(dpy, False);
  EXPECT_TRUE(eventually([&] { return !selvane::testing::keyboard_taken(dpy); }, 30s));
  EXPECT_TRUE(program.wait_for_output("PROBE bar moved 500,360", 30s)) << program.err();
  EXPECT_TRUE(eventually([&] {
    auto saved = nlohmann::json::parse(read_file(settings), nullptr, false);
    return saved.is_object() && saved.value("bar_x", -1) == 500 && saved.value("bar_y", -1) == 360;
  })) << read_file(settings);
  XCloseDisplay(dpy);
}

// Another program holds the dictation key: the settings window says so once
// it has loaded, over its own model status.
TEST_F(ProgramDesktop, ADictationKeyTakenAtStartUpShowsInTheSettingsWindow) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XK_m), ControlMask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);
  FreshHome home;
  Program program(home.path);
  program.start(std::nullopt, kPagesProbe);
  const std::string failed = "[selvane] mute hotkey registration FAILED: ";
  ASSERT_TRUE(program.wait_for_output(failed, 60s)) << program.err();
  ASSERT_TRUE(program.wait_for_output("PROBE main banner ", 60s)) << program.err();
  std::string err = program.err();
  auto at = err.find(failed) + failed.size();
  std::string reason = err.substr(at, err.find('\n', at) - at);
  EXPECT_NE(err.find("PROBE main banner error | " + reason + " — rebind it in Settings"), std::string::npos) << err;
  XCloseDisplay(other);
}

// Takes the one update on offer, installs it and restarts into it, as the
// settings page's "Restart now" does.
constexpr const char* kUpdateAndRestartProbe = R"JS((async () => {
  const s = window.selvane;
  if (!s || s.window.label !== "main") return;
  const say = (text) => console.log("PROBE " + text);
  try {
    const update = await s.updater.check({ timeout: 30000 });
    if (!update) return say("no update");
    await update.download(() => {});
    await update.install();
    say("installed " + update.version);
    await s.process.restart();
    say("restart answered");
  } catch (e) {
    say("update error " + e);
  }
})();)JS";

// An update whose program this machine cannot start: the exec fails, the
// page hears why, and the program goes on with both hotkeys: the dictation
// key shows the bar and the show/hide key hides it again.
TEST_F(ProgramDesktop, AnUpdateWhoseProgramCannotStartLeavesTheHotkeysWorking) {
  namespace upd = selvane::update::testing;
  FreshHome home;
  // Installed as a release lays it out: <tree>/current -> selvane-0.1.19.
  const fs::path tree = home.path / "opt";
  const fs::path installed = tree / "selvane-0.1.19" / "bin" / "selvane";
  fs::create_directories(installed.parent_path());
  fs::copy_file(std::string(SELVANE_BINARY_DIR) + "/selvane", installed);
  fs::create_directory_symlink("selvane-0.1.19", tree / "current");
  // Release 0.1.20, signed, whose program is no program for this machine.
  const fs::path served = home.path / "served";
  fs::create_directories(served);
  upd::HttpsFileServer server(home.path, served);
  upd::TestKey key;
  const std::string package = upd::release_package("\x01\x02 neither a binary nor a script\n");
  upd::write_file(served / "selvane-0.1.20.tar.gz", package);
  nlohmann::json manifest = {
      {"version", "0.1.20"},
      {"pub_date", "2026-08-01T00:00:00Z"},
      {"platforms",
       {{"linux-x86_64",
         {{"url", server.url("selvane-0.1.20.tar.gz")},
          {"signature", selvane::update::base64_encode(key.sign(package))}}}}}};
  upd::write_file(served / "latest.json", manifest.dump());

  Program program(home.path);
  program.executable = installed;
  program.env_override = {"SELVANE_UPDATE_ENDPOINT=" + server.url("latest.json"),
                          "SELVANE_UPDATE_PUBKEY=" + selvane::update::base64_encode(key.public_key_text()),
                          "SELVANE_UPDATE_CA_FILE=" + server.certificate().string()};
  program.start(std::nullopt, kUpdateAndRestartProbe);
  const std::string new_program = (tree / "selvane-0.1.20" / "bin" / "selvane").string();
  ASSERT_TRUE(program.wait_for_output("PROBE update error cannot start " + new_program + ": Exec format error", 60s))
      << program.err();
  ASSERT_TRUE(program.wait_for_output("[selvane] restart failed: cannot start ", 5s)) << program.err();

  auto bar_viewable = [] {
    std::string id = window_id("bar");
    return !id.empty() && run_cmd("xwininfo -id " + id).find("IsViewable") != std::string::npos;
  };
  ASSERT_FALSE(bar_viewable());
  // Held as a person holds them, Ctrl down first.
  run_cmd("xdotool keydown ctrl; sleep 0.1; xdotool keydown m; sleep 0.15; xdotool keyup m; sleep 0.05; "
          "xdotool keyup ctrl");
  EXPECT_TRUE(eventually(bar_viewable, 30s)) << program.err();
  run_cmd("xdotool keydown ctrl+shift; sleep 0.1; xdotool keydown m; sleep 0.15; xdotool keyup m; sleep 0.05; "
          "xdotool keyup shift ctrl");
  EXPECT_TRUE(eventually([&] { return !bar_viewable(); }, 30s)) << program.err();
  EXPECT_EQ(program.wait_exit(0ms), -1);  // still running
}

using selvane::testing::PrivateKeyring;

// Changes a setting until the settings page sees a saved key, then once more.
constexpr const char* kSaveUntilKeyProbe = R"JS((async () => {
  const s = window.selvane;
  if (!s || s.window.label !== "main") return;
  const say = (text) => console.log("PROBE " + text);
  const until = Date.now() + 50000;
  let found = false;
  while (!found && Date.now() < until) {
    say("save " + await s.invoke("set_auto_stop", { secs: 2.5 }).then(() => "ok", (e) => "err " + e));
    found = await s.invoke("get_settings").then((v) => v.groq_key === true, () => false);
    if (!found) await new Promise((r) => setTimeout(r, 300));
  }
  say("key " + (found ? "found" : "missing"));
  say("last save " + await s.invoke("set_auto_stop", { secs: 3 }).then(() => "ok", (e) => "err " + e));
  say("done");
})();)JS";

// After kSaveUntilKeyProbe: the program found the key, every save went
// through, the key never reached the log, and it is still stored.
void expect_the_key_kept(Program& program, PrivateKeyring& keyring, const std::string& key) {
  const std::string err = program.err();
  EXPECT_NE(err.find("PROBE key found"), std::string::npos) << err;
  EXPECT_NE(err.find("PROBE last save ok"), std::string::npos) << err;
  EXPECT_EQ(err.find("PROBE save err"), std::string::npos) << err;
  EXPECT_EQ(err.find(key), std::string::npos);
  program.stop();
  EXPECT_EQ(keyring.lookup(), key);
}

// The key in a keyring that is stopped while the program starts (its read
// gets no answer) and continued afterwards: settings changed meanwhile and
// afterwards leave the key in the keyring, and the program finds it.
TEST_F(ProgramDesktop, AKeyringStalledAtStartUpKeepsTheKey) {
  FreshHome home;
  PrivateKeyring keyring(home.path);
  ASSERT_TRUE(keyring.started());
  const std::string key = "gsk_desktop_stalled_keyring";
  ASSERT_TRUE(keyring.store(key));
  ASSERT_EQ(keyring.lookup(), key);

  keyring.stop();
  Program program(home.path);
  program.env_override = {"DBUS_SESSION_BUS_ADDRESS=" + keyring.address(), "NO_AT_BRIDGE=1"};
  program.start(std::nullopt, kSaveUntilKeyProbe);
  EXPECT_TRUE(program.wait_for_output(
      "[selvane] key store did not answer within 5 s; going on without it (reading the cloud key)\n", 60s))
      << program.err();
  EXPECT_TRUE(program.wait_for_output("Mute hotkey Ctrl+M registered OK", 60s)) << program.err();
  EXPECT_TRUE(program.wait_for_output("PROBE save ", 60s)) << program.err();  // a save while it is stopped
  keyring.go_on();

  ASSERT_TRUE(program.wait_for_output("PROBE done", 90s)) << program.err();
  const std::string err = program.err();
  EXPECT_NE(err.find("[selvane] cloud key read from the key store after start-up; it is in use now\n"),
            std::string::npos)
      << err;
  expect_the_key_kept(program, keyring, key);
}

// The key in a keyring that is locked while the program starts, with no
// prompt to unlock it: the start-up read cannot see the key, which is not
// "no key". Settings changed while it is locked, and after something else
// has unlocked it, leave the key in the keyring, and the program finds it.
TEST_F(ProgramDesktop, AKeyringLockedAtStartUpKeepsTheKey) {
  FreshHome home;
  PrivateKeyring keyring(home.path);
  ASSERT_TRUE(keyring.started());
  const std::string key = "gsk_desktop_locked_keyring";
  ASSERT_TRUE(keyring.store(key));
  ASSERT_EQ(keyring.lookup(), key);
  ASSERT_TRUE(keyring.lock());
  ASSERT_TRUE(keyring.locked());

  Program program(home.path);
  program.env_override = {"DBUS_SESSION_BUS_ADDRESS=" + keyring.address(), "NO_AT_BRIDGE=1"};
  program.start(std::nullopt, kSaveUntilKeyProbe);
  ASSERT_TRUE(program.wait_for_output("PROBE save ok", 60s)) << program.err();  // a save while it is locked
  ASSERT_TRUE(keyring.locked());
  ASSERT_TRUE(keyring.unlock());

  ASSERT_TRUE(program.wait_for_output("PROBE done", 120s)) << program.err();
  expect_the_key_kept(program, keyring, key);
}

// Inserts the program's last transcript again when the person presses Ctrl
// in the settings window, and restarts the program when they then press
// Shift.
constexpr const char* kInsertOnCtrlProbe = R"JS((() => {
  const s = window.selvane;
  if (!s || s.window.label !== "main") return;
  const say = (text) => console.log("PROBE " + text);
  let asked = false;
  window.addEventListener("focus", () => say("focused"));
  window.addEventListener("keydown", (e) => {
    if (e.repeat) return;
    if (e.key === "Control" && !asked) {
      asked = true;
      s.invoke("bar_insert_last").then(() => say("insert asked"));
    } else if (e.key === "Shift" && asked) {
      s.process.restart().catch((err) => say("restart failed " + err));
    }
  });
  say(document.hasFocus() ? "ready focused" : "ready");
})();)JS";

// The program's paste waits for the Ctrl the person holds on Xvfb's own
// keyboard, and the program ends or restarts meanwhile: the paste goes
// ahead and presses Ctrl again for the person on the XTest device. Once they
// let go, no key is down on any device, and the next paste of another XTest
// program is still a Ctrl+V.
TEST_F(ProgramDesktop, EndingOrRestartingDuringAPasteLeavesNoKeyDown) {
  enum class Way { TrayQuit, Sigterm, Restart };
  const std::pair<Way, const char*> ways[] = {
      {Way::TrayQuit, "tray Quit"}, {Way::Sigterm, "SIGTERM"}, {Way::Restart, "restart"}};
  for (auto [way, name] : ways) {
    SCOPED_TRACE(name);
    selvane::testing::FakeTrayHost host;
    ASSERT_TRUE(host.ready());
    FreshHome home;
    Program program(home.path);
    program.env_override = {"SELVANE_TEST_LAST_TRANSCRIPT=first"};
    program.start(std::nullopt, kInsertOnCtrlProbe);
    ASSERT_TRUE(program.wait_for_output("PROBE ready", 60s)) << program.err();
    if (program.err().find("PROBE ready focused") == std::string::npos) {
      activate_window(window_id("main"));
      ASSERT_TRUE(program.wait_for_output("PROBE focused", 10s)) << program.err();
    }
    {
      selvane::test::PersonKeys person(selvane::test::PersonKeys::From::Keyboard);
      ASSERT_TRUE(person.ready());
      person.press("ctrl");
      ASSERT_TRUE(program.wait_for_output("[selvane] insert-last: pasting 5 chars", 10s)) << program.err();
      switch (way) {
        case Way::TrayQuit: {
          auto item = host.wait_for_item(10s);
          ASSERT_TRUE(item);
          auto menu = host.menu(*item, "/MenuBar");
          ASSERT_EQ(menu.size(), 2u);
          ASSERT_TRUE(host.click(*item, "/MenuBar", menu[1].first));
          EXPECT_EQ(program.wait_exit(), 0) << program.err();
          break;
        }
        case Way::Sigterm:
          ::kill(program.pid(), SIGTERM);
          EXPECT_EQ(program.wait_exit(), 0) << program.err();
          break;
        case Way::Restart:
          person.press("shift");
          // The new program's page, once its process replaced this one.
          ASSERT_TRUE(eventually([&] { return count_of(program.err(), "PROBE ready") >= 2; }, 60s))
              << program.err();
          break;
      }
    }  // the person lets go
    EXPECT_TRUE(eventually([] { return selvane::test::keys_down_anywhere().empty(); }, 3s))
        << ::testing::PrintToString(selvane::test::keys_down_anywhere());
    program.stop();

    auto clipboard = selvane::platform::X11Clipboard::start();
    ASSERT_TRUE(clipboard) << clipboard.error();
    ASSERT_TRUE((*clipboard)->set_text("second"));
    selvane::test::Child target({SELVANE_PASTE_TARGET, "Paste target"});
    auto line = target.read_line(10s);
    ASSERT_TRUE(line && line->starts_with("READY"));
    ASSERT_TRUE(selvane::test::hold_keys({"ctrl", "v"}, 30ms));
    EXPECT_TRUE(target.wait_for_line("TEXT second", 10s));
    // Whatever this run left down must not reach the next one.
    selvane::platform::let_go_of_left_over_keys();
  }
}

TEST(ProgramWithoutDisplay, ExitsWithOneClearLine) {
  FreshHome home;
  std::string exe = std::string(SELVANE_BINARY_DIR) + "/selvane";
  std::string out = run_cmd("env -u DISPLAY -u WAYLAND_DISPLAY HOME=" + home.path.string() + " " + exe +
                            " 2>&1 >/dev/null; echo \"rc=$?\"");
  EXPECT_EQ(out, "[selvane] no X11 display: Selvane needs an X11 session (is DISPLAY set?)\nrc=1\n");
}

}  // namespace
