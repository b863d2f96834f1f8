// The GTK shell in this process, under the test desktop: real windows, real
// webviews, pages of the test's own served through the page scheme. A
// driver page asks the test for script steps ("next") and reports each
// step's outcome ("report"), so the test drives pages only through the page
// API, as the program's pages use it.
#include <gtest/gtest.h>
#include <brotli/encode.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "../support/local_http_server.h"
#include "../support/log_capture.h"
#include "core/app.h"
#include "fake_tray_host.h"
#include "shell/app_windows.h"
#include "shell/bar_window.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/restart_target.h"

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "../support/window_manager_move.h"

namespace selvane::shell::gtk {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kDriver = R"JS(
const s = window.selvane;
const params = new URLSearchParams(location.search);
(async () => {
  for (;;) {
    let step;
    try { step = await s.invoke("next"); } catch (e) { return; }
    if (step === null) return;
    let out;
    try { out = { ok: true, v: await (new Function("s", "return (async () => {" + step + "})()"))(s) }; }
    catch (e) { out = { ok: false, v: String(e) }; }
    try { await s.invoke("report", out); } catch (e) {}
  }
})();
)JS";

constexpr const char* kDriverHtml =
    "<!doctype html><html><head><meta charset=utf-8><script type=module src=/driver.js></script>"
    "</head><body style='background:transparent'><div id=drag "
    "style='width:100%;height:100px'>drag</div></body></html>";

std::vector<std::uint8_t> brotli(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

class Rig {
 public:
  // adjust: changes the context (its page scripts, say) before the shell starts.
  explicit Rig(ShellOptions options = {}, const std::function<void(AppContext&)>& adjust = {}) {
    char tmpl[] = "/tmp/selvane-gtk-test-XXXXXX";
    home_ = ::mkdtemp(tmpl);
    ::setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
    for (auto [path, text] : {std::pair{"/index.html", kDriverHtml}, {"/bar.html", kDriverHtml},
                              {"/guide.html", kDriverHtml}, {"/driver.html", kDriverHtml},
                              {"/driver.js", kDriver}}) {
      blobs_.push_back(brotli(text));
      files_.push_back({path, blobs_.back().data(), blobs_.back().size()});
    }
    IconRgba icon{};
    for (std::size_t i = 0; i < icon.size(); i += 4) icon[i] = 255, icon[i + 3] = 255;
    auto ctx = build_app_context({files_, {}}, icon);
    context_ = *ctx;
    if (adjust) adjust(context_);
    if (!options.launch_url)
      options.launch_url = [this](const std::string& url) -> Result<void> {
        launched.push_back(url);
        return {};
      };
    auto created = GtkShell::create(context_, std::move(options));
    if (!created) {
      error = created.error();
      return;
    }
    shell = std::move(*created);
    shell->set_command_handler([this](shell::InvokeRequest r) { handle(std::move(r)); });
  }
  ~Rig() {
    shell.reset();
    // Page processes may still be writing their caches; a leftover folder
    // in /tmp is no failure of the shell.
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  // Runs the test body inside the shell's start-up, then ends the loop.
  void run(const std::function<void()>& body) {
    auto code = shell->run([&](GtkShell&) -> Result<void> {
      body();
      shell->exit(7);
      return {};
    });
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 7);
  }

  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  // One script step in a window's driver page; its {ok, v} outcome.
  json step(const std::string& label, const std::string& code) {
    auto& w = windows_[label];
    w.steps.push_back(code);
    feed(label);
    if (!pump_until([&] { return !w.reports.empty(); })) return {{"ok", false}, {"v", "timeout"}};
    json r = w.reports.front();
    w.reports.pop_front();
    return r;
  }

  // How many times the window's driver asked for a step: a page loaded
  // again asks anew.
  int asks(const std::string& label) const {
    return static_cast<int>(std::count(commands_seen.begin(), commands_seen.end(), label + ":next"));
  }

  std::vector<std::string> launched;
  std::vector<std::string> commands_seen;  // "window:command"
  std::unique_ptr<GtkShell> shell;
  std::string error;

 private:
  struct PerWindow {
    std::deque<std::string> steps;
    std::optional<shell::Responder> waiting;
    std::deque<json> reports;
  };

  void feed(const std::string& label) {
    auto& w = windows_[label];
    if (w.waiting && !w.steps.empty()) {
      w.waiting->resolve(json(w.steps.front()).dump());
      w.steps.pop_front();
      w.waiting.reset();
    }
  }

  void handle(shell::InvokeRequest r) {
    commands_seen.push_back(r.window + ":" + r.command);
    const json* args = std::get_if<json>(&r.payload);
    if (r.command == "next") {
      windows_[r.window].waiting = r.responder;
      feed(r.window);
    } else if (r.command == "report") {
      windows_[r.window].reports.push_back(args ? *args : json());
      r.responder.resolve("null");
    } else if (r.command == "echo") {
      r.responder.resolve(args ? args->dump() : "null");
    } else if (r.command == "fail") {
      r.responder.reject("it failed: \"quoted\"");
    } else if (r.command == "later") {
      // Answered from another thread, after the handler has returned.
      std::thread([resp = r.responder] {
        std::this_thread::sleep_for(50ms);
        resp.resolve("\"from a thread\"");
      }).detach();
    } else {
      r.responder.reject("Command " + r.command + " not found");
    }
  }

  std::string home_;
  std::vector<std::vector<std::uint8_t>> blobs_;
  std::vector<EmbeddedAsset> files_;
  AppContext context_;
  std::map<std::string, PerWindow> windows_;
};

bool have_display() { return std::getenv("DISPLAY") != nullptr; }

// The web processes (WebKitWebProcess) this process started, at any depth
// (the sandbox may stand between).
std::vector<pid_t> own_web_processes() {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> name;
  for (const auto& dir : std::filesystem::directory_iterator("/proc")) {
    pid_t pid = std::atoi(dir.path().filename().c_str());
    if (pid <= 0) continue;
    std::ifstream in(dir.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (stat.size() < close + 4 || stat[close + 2] == 'Z') continue;  // already ended
    name[pid] = stat.substr(open + 1, close - open - 1);
    parent[pid] = std::atoi(stat.c_str() + close + 4);  // after ") S "
  }
  std::vector<pid_t> found;
  for (const auto& [pid, comm] : name) {
    if (!comm.starts_with("WebKitWebProces")) continue;
    for (pid_t up = parent[pid]; up > 1; up = parent[up])
      if (up == ::getpid()) {
        found.push_back(pid);
        break;
      }
  }
  return found;
}

// xprop output for the window with this role.
std::string xprop_of_role(const std::string& role) {
  Display* dpy = XOpenDisplay(nullptr);
  std::string out;
  if (!dpy) return out;
  Atom role_atom = XInternAtom(dpy, "WM_WINDOW_ROLE", False);
  std::function<Window(Window)> find = [&](Window w) -> Window {
    XTextProperty prop;
    if (XGetTextProperty(dpy, w, &prop, role_atom) && prop.value) {
      bool match = role == reinterpret_cast<char*>(prop.value);
      XFree(prop.value);
      if (match) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
      for (unsigned i = 0; i < n && !found; ++i) found = find(children[i]);
      if (children) XFree(children);
    }
    return found;
  };
  Window w = find(DefaultRootWindow(dpy));
  XCloseDisplay(dpy);
  if (!w) return out;
  std::string cmd = "xprop -id " + std::to_string(w) + " && xwininfo -id " + std::to_string(w);
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[1024];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The role of the window the window manager reports as active.
std::string active_role() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return "";
  std::string role;
  Atom type;
  int format;
  unsigned long n = 0, rest = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False), 0, 1,
                         False, XA_WINDOW, &type, &format, &n, &rest, &data) == 0 && data && n == 1) {
    Window active = *reinterpret_cast<Window*>(data);
    XTextProperty prop;
    if (active && XGetTextProperty(dpy, active, &prop, XInternAtom(dpy, "WM_WINDOW_ROLE", False)) && prop.value) {
      role = reinterpret_cast<char*>(prop.value);
      XFree(prop.value);
    }
  }
  if (data) XFree(data);
  XCloseDisplay(dpy);
  return role;
}

class GtkShellDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "needs an X11 display (scripts/with-desktop)";
  }
};

TEST_F(GtkShellDesktop, PageCommandsResolveAndRejectWithThePlainText) {
  Rig rig;
  ASSERT_TRUE(rig.shell) << rig.error;
  rig.run([&] {
    EXPECT_EQ(rig.step("main", "return await s.invoke('echo', {a: [1, 'x']});"),
              json({{"ok", true}, {"v", {{"a", {1, "x"}}}}}));
    EXPECT_EQ(rig.step("main", "try { await s.invoke('fail'); } catch (e) { return typeof e + ':' + e; }"),
              json({{"ok", true}, {"v", "string:it failed: \"quoted\""}}));
    EXPECT_EQ(rig.step("bar", "return await s.invoke('later');"), json({{"ok", true}, {"v", "from a thread"}}));
    EXPECT_EQ(rig.step("guide", "return [s.window.label, await s.app.getVersion()];"),
              json({{"ok", true}, {"v", {"guide", "0.1.19"}}}));
    EXPECT_EQ(rig.step("main", "try { await s.invoke('nope'); } catch (e) { return e; }")["v"],
              "Command nope not found");
  });
}

// Arguments without a JSON form: the call is rejected at once, naming the
// argument, and the page goes on working.
TEST_F(GtkShellDesktop, ArgumentsThatCannotBeSentRejectTheCall) {
  Rig rig;
  ASSERT_TRUE(rig.shell) << rig.error;
  rig.run([&] {
    const json outcome = rig.step("main", R"JS(
      const loop = { n: 1 }; loop.self = loop;
      const cases = [{ f: () => 1 }, { a: 1, s: Symbol("x") }, { b: 2n }, () => 1, loop, [1, () => 2]];
      const r = [];
      for (const args of cases) {
        // Each call settles, or the step reports it pending after a while.
        const settled = s.invoke("echo", args).then((v) => ["sent", v], (e) => ["refused", e]);
        r.push(await Promise.race([settled, new Promise((ok) => setTimeout(() => ok(["pending"]), 3000))]));
      }
      return r;)JS");
    ASSERT_EQ(outcome["ok"], true) << outcome;
    const json r = outcome["v"];
    ASSERT_EQ(r.size(), 6u) << r;
    EXPECT_EQ(r[0], json({"refused", "invalid args `f` for command `echo`: a function cannot be sent"}));
    EXPECT_EQ(r[1], json({"refused", "invalid args `s` for command `echo`: a symbol cannot be sent"}));
    EXPECT_EQ(r[2], json({"refused", "invalid args `b` for command `echo`: a bigint cannot be sent"}));
    EXPECT_EQ(r[3], json({"refused", "invalid args for command `echo`: a function cannot be sent"}));
    ASSERT_EQ(r[4][0], "refused") << r[4];
    EXPECT_TRUE(r[4][1].get<std::string>().starts_with("invalid args `self` for command `echo`: the value cannot be sent"))
        << r[4];
    EXPECT_EQ(r[5], json({"refused", "invalid args `1` for command `echo`: a function cannot be sent"}));
    // Nothing of them reached the handler; the page's next call does.
    EXPECT_EQ(std::count(rig.commands_seen.begin(), rig.commands_seen.end(), "main:echo"), 0);
    EXPECT_EQ(rig.step("main", "return await s.invoke('echo', {d: new Date(0), u: undefined, n: [NaN]});"),
              json({{"ok", true}, {"v", {{"d", "1970-01-01T00:00:00.000Z"}, {"n", {nullptr}}}}}));
  });
}

// The longest time the main loop went without running a 10 ms timer while
// `body` ran: how long the windows would not have answered.
std::chrono::milliseconds longest_stall(const std::function<void()>& body) {
  struct Watch {
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longest{};
  } watch;
  const guint timer = g_timeout_add(
      10,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Watch*>(data);
        const auto now = std::chrono::steady_clock::now();
        w->longest = std::max(w->longest, now - w->last);
        w->last = now;
        return G_SOURCE_CONTINUE;
      },
      &watch);
  body();
  g_source_remove(timer);
  return std::chrono::duration_cast<std::chrono::milliseconds>(watch.longest);
}

// A call of 50 MB is refused at once with a short text, in the page API
// before it leaves the page and, with that check lifted, by the bridge
// before it parses the arguments; nothing reaches the command handler, and
// every window goes on answering.
TEST_F(GtkShellDesktop, ACallOverTheCapIsRefusedAtOnceAndThePagesGoOn) {
  for (const bool page_check : {true, false}) {
    bool lifted = false;
    Rig rig({}, [&](AppContext& context) {
      if (page_check) return;
      std::string& core = context.global_api_scripts[0];
      const std::string cap = "const CALL_CAP = " + std::to_string(4 * 1024 * 1024) + ";";
      if (auto at = core.find(cap); at != std::string::npos) {
        core.replace(at, cap.size(), "const CALL_CAP = Infinity;");
        lifted = true;
      }
    });
    ASSERT_TRUE(rig.shell) << rig.error;
    ASSERT_EQ(lifted, !page_check);
    rig.run([&] {
      ASSERT_EQ(rig.step("main", "window.big = 'x'.repeat(50 * 1000 * 1000); return 1;")["v"], 1);
      json outcome;
      const auto stall = longest_stall([&] {
        outcome = rig.step("main", R"JS(
          const t0 = performance.now();
          const r = await s.invoke("echo", { v: window.big }).then(() => "sent", (e) => e);
          return [r, performance.now() - t0];)JS");
      });
      ASSERT_EQ(outcome["ok"], true) << outcome;
      EXPECT_EQ(outcome["v"][0], "invalid args for command `echo`: larger than the 4 MiB a call may carry")
          << (page_check ? "page" : "bridge");
      EXPECT_LT(outcome["v"][1].get<double>(), 10000.0) << "refused in a few seconds";
      std::printf("%s check: refused after %.0f ms; the main loop stalled at most %lld ms\n",
                  page_check ? "page" : "bridge", outcome["v"][1].get<double>(),
                  static_cast<long long>(stall.count()));
      EXPECT_LT(stall, 5s) << "the windows stop answering";
      EXPECT_EQ(std::count(rig.commands_seen.begin(), rig.commands_seen.end(), "main:echo"), 0);

      if (!page_check) {
        // Posted to the handler without the load's secret: refused without
        // its arguments ever being read.
        const json raw = rig.step("main", R"JS(
          const t0 = performance.now();
          const r = await window.webkit.messageHandlers.selvane.postMessage({ call: "echo", args: { v: window.big } });
          return [r, performance.now() - t0];)JS");
        EXPECT_EQ(raw["v"][0], "0\"Command echo not allowed by ACL\"") << raw;
        EXPECT_LT(raw["v"][1].get<double>(), 10000.0);
      }
      // Under the cap the call goes through, and the other windows answer.
      EXPECT_EQ(rig.step("main", "return (await s.invoke('echo', { v: 'y'.repeat(3000000) })).v.length;")["v"],
                3000000);
      EXPECT_EQ(rig.step("bar", "return await s.invoke('echo', 2);"), json({{"ok", true}, {"v", 2}}));
      EXPECT_EQ(rig.step("guide", "return await s.invoke('echo', 3);"), json({{"ok", true}, {"v", 3}}));
    });
  }
}

TEST_F(GtkShellDesktop, ShellOperationsFollowThePermissionTable) {
  Rig rig;
  ASSERT_TRUE(rig.shell) << rig.error;
  rig.run([&] {
    const char* probe = "const r = []; for (const c of %s) { try { r.push(['ok', await s.invoke(c, {})]); }"
                        " catch (e) { r.push(['err', e]); } } return r;";
    char code[512];
    std::snprintf(code, sizeof code, probe,
                  "['window:set_size', 'window:show', 'autostart:enable', 'shortcuts:register',"
                  " 'menu:new', 'window:is_resizable']");
    json r = rig.step("bar", code)["v"];
    EXPECT_EQ(r[0], json({"err", "Command window:set_size not allowed by ACL"}));
    EXPECT_EQ(r[1], json({"err", "Command window:show not allowed by ACL"}));
    EXPECT_EQ(r[2], json({"err", "Command autostart:enable not allowed by ACL"}));
    EXPECT_EQ(r[3], json({"err", "Command shortcuts:register not allowed by ACL"}));
    EXPECT_EQ(r[4], json({"err", "Command menu:new not found"}));
    EXPECT_EQ(r[5], json({"ok", false}));
    EXPECT_FALSE(rig.shell->window_exists("other"));

    json urls = rig.step("guide",
                         "const r = []; for (const u of ['https://example.com/x', 'MAILTO:a@b.c', 'file:///etc/passwd'])"
                         " { try { await s.opener.openUrl(u); r.push('opened'); } catch (e) { r.push(e); } }"
                         " try { await s.opener.openUrl('https://example.com', 'xterm'); } catch (e) { r.push(e); }"
                         " return r;")["v"];
    EXPECT_EQ(urls, json({"opened", "opened", "Not allowed to open url file:///etc/passwd",
                          "Not allowed to open url https://example.com with xterm"}));
    EXPECT_EQ(rig.launched, (std::vector<std::string>{"https://example.com/x", "MAILTO:a@b.c"}));
  });
}

TEST_F(GtkShellDesktop, ARestartThatCannotStartTheProgramRejectsThePageCall) {
  // The program an installed update names, gone before the restart.
  set_restart_program("/nonexistent/selvane-0.1.20/bin/selvane");
  // What a restart lets go of first (the hotkeys, the clipboard) stays with
  // the running program when the new one cannot be started.
  static std::atomic<int> released{0};
  add_before_restart([] { ++released; });
  Rig rig;
  ASSERT_TRUE(rig.shell) << rig.error;
  rig.run([&] {
    EXPECT_EQ(rig.step("main", "try { await s.process.restart(); return 'answered'; } catch (e) { return e; }"),
              json({{"ok", true},
                    {"v", "cannot start /nonexistent/selvane-0.1.20/bin/selvane: No such file or directory"}}));
    // The process goes on: pages still reach it.
    EXPECT_EQ(rig.step("main", "return await s.invoke('echo', 1);"), json({{"ok", true}, {"v", 1}}));
  });
  EXPECT_EQ(released.load(), 0);
}

// A program that passes the first check but that the exec cannot start (no
// known format): the steps before the restart ran, so those for a failed
// restart run too, once, and the page hears why.
TEST_F(GtkShellDesktop, AnExecThatFailsRunsTheStepsForAFailedRestart) {
  const std::string program = "/tmp/selvane-not-a-program-" + std::to_string(::getpid());
  std::ofstream(program) << "\x01\x02 neither a binary nor a script\n";
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  set_restart_program(program);
  static std::vector<std::string> steps;
  add_before_restart([] { steps.push_back("before"); });
  add_after_failed_restart([] { steps.push_back("after failure"); });
  Rig rig;
  ASSERT_TRUE(rig.shell) << rig.error;
  rig.run([&] {
    EXPECT_EQ(rig.step("main", "try { await s.process.restart(); return 'answered'; } catch (e) { return e; }"),
              json({{"ok", true}, {"v", "cannot start " + program + ": Exec format error"}}));
    EXPECT_EQ(rig.step("main", "return await s.invoke('echo', 1);"), json({{"ok", true}, {"v", 1}}));
  });
  ::unlink(program.c_str());
  EXPECT_EQ(steps, (std::vector<std::string>{"before", "after failure"}));
}

TEST_F(GtkShellDesktop, EventsFromAnyThreadReachTheListeningPagesOnly) {
  Rig rig;
  ASSERT_TRUE(rig.shell) << rig.error;
  rig.run([&] {
    const char* listen =
        "window.got = []; await s.listen('selvane://state', (e) => window.got.push(e.payload)); return 1;";
    ASSERT_EQ(rig.step("main", listen)["v"], 1);
    ASSERT_EQ(rig.step("guide", listen)["v"], 1);
    ASSERT_EQ(rig.step("bar", "window.got = []; await s.listen('selvane://other', () => {}); return 1;")["v"], 1);
    std::thread([&] {
      rig.shell->emit_all("selvane://state", R"({"state":"idle","detail":"typed ✓"})");
      rig.shell->emit_all("selvane://level", "0.5");
    }).join();
    const char* wait =
        "for (let i = 0; i < 100 && window.got.length === 0; i++) await new Promise((r) => setTimeout(r, 20));"
        " return window.got;";
    json expected = json::array({{{"state", "idle"}, {"detail", "typed ✓"}}});
    EXPECT_EQ(rig.step("main", wait)["v"], expected);
    EXPECT_EQ(rig.step("guide", wait)["v"], expected);
    // Hidden pages have their timers slowed: one short wait is enough here,
    // as the event was handed to every page before this step.
    EXPECT_EQ(rig.step("bar", "await new Promise((r) => setTimeout(r, 200)); return window.got;")["v"],
              json::array());
  });
}

TEST_F(GtkShellDesktop, NavigationAwayAndNewWindowsAreRefused) {
  testing::LocalHttpServer server;
  Rig rig;
  ASSERT_TRUE(rig.shell) << rig.error;
  rig.run([&] {
    std::string go = "location.href = '" + server.url() + "/away'; window.open('" + server.url() +
                     "/popup'); await new Promise((r) => setTimeout(r, 700)); return location.href;";
    EXPECT_EQ(rig.step("main", go)["v"], "selvane-app://localhost/index.html");
    EXPECT_TRUE(server.requests().empty());
  });
}

TEST_F(GtkShellDesktop, APageFromAnyOtherOriginReachesNoCommand) {
  testing::LocalHttpServer server;
  testing::ScriptedReply page;
  page.headers = {{"Content-Type", "text/html"}};
  page.body = "<script>(async () => { const r = [];"
              " for (const c of ['echo', 'report', 'app:version', 'event:listen']) {"
              " try { await window.selvane.invoke(c, {}); r.push('ok'); } catch (e) { r.push(String(e)); } }"
              " try { await window.webkit.messageHandlers.selvane.postMessage({call: 'echo', args: {}});"
              " r.push('raw ok'); } catch (e) { r.push('raw refused'); }"
              " fetch('/report?r=' + encodeURIComponent(JSON.stringify(r))); })();</script>";
  server.set_default(page);
  ShellOptions options;
  options.navigation_allowed = [](std::string_view) { return true; };  // let the foreign page in
  Rig rig(std::move(options));
  ASSERT_TRUE(rig.shell) << rig.error;
  rig.run([&] {
    rig.step("main", "return 1;");
    rig.commands_seen.clear();
    json gone = rig.step("main", "setTimeout(() => { location.href = '" + server.url() + "/foreign'; }, 0); return 1;");
    ASSERT_TRUE(rig.pump_until([&] {
      for (const auto& req : server.requests())
        if (req.target.starts_with("/report")) return true;
      return false;
    }));
    std::string target;
    for (const auto& req : server.requests())
      if (req.target.starts_with("/report")) target = req.target;
    gchar* decoded = g_uri_unescape_string(target.substr(std::string("/report?r=").size()).c_str(), nullptr);
    json r = json::parse(decoded);
    g_free(decoded);
    EXPECT_EQ(r, json({"Command echo not allowed by ACL", "Command report not allowed by ACL",
                       "Command app:version not allowed by ACL", "Command event:listen not allowed by ACL",
                       "raw ok"}));
    // Nothing from the foreign page reached the handler ("raw ok": the
    // reply carried the refusal text, which raw postMessage callers see as a
    // resolved "0..." string).
    for (const auto& seen : rig.commands_seen) EXPECT_NE(seen, "main:echo");
    (void)gone;
  });
}

TEST_F(GtkShellDesktop, BarShowsWithItsFlagsWithoutTakingTheFocus) {
  Rig rig;
  ASSERT_TRUE(rig.shell) << rig.error;
  rig.run([&] {
    App app{nullptr, rig.shell.get(), rig.shell.get()};
    ASSERT_TRUE(rig.pump_until([&] { return active_role() == "main"; }));
    show_bar(app);
    std::string bar;
    ASSERT_TRUE(rig.pump_until([&] {
      bar = xprop_of_role("bar");
      return bar.find("Map State: IsViewable") != std::string::npos &&
             bar.find("Absolute upper-left X:  1312") != std::string::npos;
    })) << bar;
    EXPECT_NE(bar.find("_NET_WM_STATE_ABOVE"), std::string::npos) << bar;
    // On every desktop: the window manager keeps it as the "all desktops"
    // number (some also list the sticky state).
    EXPECT_NE(bar.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295"), std::string::npos) << bar;
    EXPECT_NE(bar.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << bar;
    EXPECT_NE(bar.find("Client accepts input or input focus: False"), std::string::npos) << bar;
    EXPECT_NE(bar.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos) << bar;
    EXPECT_NE(bar.find("Absolute upper-left Y:  902"), std::string::npos) << bar;
    EXPECT_NE(bar.find("Width: 580"), std::string::npos) << bar;
    EXPECT_NE(bar.find("Height: 108"), std::string::npos) << bar;
    EXPECT_NE(bar.find("program specified minimum size: 580 by 108"), std::string::npos) << bar;
    EXPECT_NE(bar.find("program specified maximum size: 580 by 108"), std::string::npos) << bar;
    EXPECT_EQ(active_role(), "main");

    // Its page learns where it went, in physical pixels.
    ASSERT_EQ(rig.step("bar", "window.moved = []; await s.window.onMoved((p) => window.moved.push(p)); return 1;")["v"], 1);
    ASSERT_TRUE(rig.shell->move_window("bar", {100, 200}));
    json moved = rig.step("bar",
                          "for (let i = 0; i < 100 && !window.moved.some((p) => p.x === 100); i++)"
                          " await new Promise((r) => setTimeout(r, 20)); return window.moved.at(-1);")["v"];
    EXPECT_EQ(moved, json({{"x", 100}, {"y", 200}}));

    hide_bar(app);
    ASSERT_TRUE(rig.pump_until([&] { return xprop_of_role("bar").find("IsUnMapped") != std::string::npos; }));
  });
}

// Where the window with this role is on the screen (xwininfo's absolute
// upper-left corner), while it is viewable.
std::optional<std::pair<int, int>> place_of_role(const std::string& role) {
  std::string info = xprop_of_role(role);
  auto x = info.find("Absolute upper-left X:"), y = info.find("Absolute upper-left Y:");
  if (info.find("Map State: IsViewable") == std::string::npos || x == std::string::npos || y == std::string::npos)
    return std::nullopt;
  return std::pair{std::atoi(info.c_str() + x + 22), std::atoi(info.c_str() + y + 22)};
}

// Whether some client (the window manager, moving a window) holds the pointer.
bool pointer_held_by_another() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  int result = XGrabPointer(dpy, DefaultRootWindow(dpy), False, 0, GrabModeAsync, GrabModeAsync, 0, 0, CurrentTime);
  if (result == GrabSuccess) XUngrabPointer(dpy, CurrentTime);
  XCloseDisplay(dpy);
  return result == AlreadyGrabbed;
}

// Shows the bar at (x, y) and waits until it is there. Above the settings
// window, which may lie under the same place: presses there land on the bar.
bool show_bar_at(Rig& rig, int x, int y) {
  return rig.shell->move_window("bar", {x, y}) && rig.shell->set_always_on_top("bar", true) &&
         rig.shell->show_window("bar") && rig.pump_until([&] { return place_of_role("bar") == std::pair{x, y}; });
}

// The bar dragged with the pointer (pressed as a person does, moved in
// steps): the places it reports are places it went to, in order, ending
// where the drag left it. (How many of the places on the way are reported
// is the window manager's choice: some tell the window only at the end.)
TEST_F(GtkShellDesktop, DraggingTheBarReportsEachPlaceItGoesTo) {
  Rig rig;
  ASSERT_TRUE(rig.shell) << rig.error;
  rig.run([&] {
    ASSERT_TRUE(show_bar_at(rig, 400, 300));
    ASSERT_EQ(rig.step("bar", "window.moved = []; await s.window.onMoved((p) => window.moved.push([p.x, p.y])); return 1;")["v"], 1);
    std::system("xdotool mousemove 450 330 mousedown 1");
    ASSERT_EQ(rig.step("bar", "await s.window.startDragging(); return 1;")["v"], 1);
    // The window manager moves the window once it holds the pointer.
    ASSERT_TRUE(rig.pump_until(pointer_held_by_another));
    json places = json::array();
    for (int i = 1; i <= 5; ++i) {
      places.push_back({400 + 40 * i, 300 + 20 * i});
      std::system(("xdotool mousemove " + std::to_string(450 + 40 * i) + " " + std::to_string(330 + 20 * i)).c_str());
      ASSERT_TRUE(rig.pump_until([&] { return place_of_role("bar") == std::pair{400 + 40 * i, 300 + 20 * i}; }))
          << i;
    }
    std::system("xdotool mouseup 1");
    json moved = rig.step("bar",
                          "for (let i = 0; i < 100 && String(window.moved.at(-1)) !== '600,400'; i++)"
                          " await new Promise((r) => setTimeout(r, 20)); return window.moved;")["v"];
    ASSERT_FALSE(moved.empty());
    EXPECT_EQ(moved.back(), json({600, 400}));
    std::size_t next = 0;
    for (const auto& p : moved) {
      while (next < places.size() && places[next] != p) ++next;
      EXPECT_LT(next, places.size()) << p << " is not a place on the way, in order: " << moved;
    }
  });
}

// A move the page asks for once the button is already up (a tap whose
// press and release came together) is not handed to the window manager: it
// would take the pointer and the keyboard and keep them until Escape. The
// bar stays where it is and the keyboard free.
TEST_F(GtkShellDesktop, AMoveAskedForAfterTheButtonIsUpLeavesTheKeyboardFree) {
  Rig rig;
  ASSERT_TRUE(rig.shell) << rig.error;
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  rig.run([&] {
    ASSERT_TRUE(show_bar_at(rig, 400, 300));
    ASSERT_FALSE(selvane::testing::keyboard_taken(dpy));
    selvane::testing::click_at_once(dpy, 450, 330);
    ASSERT_EQ(rig.step("bar", "await s.window.startDragging(); return 1;")["v"], 1);
    EXPECT_EQ(selvane::testing::window_manager_holds_keyboard(dpy), false)
        << "the window manager holds the keyboard after a move asked for with the button up";
    // The pointer goes on without the bar.
    ASSERT_TRUE(selvane::testing::move_pointer_to(dpy, 650, 530));
    EXPECT_EQ(place_of_role("bar"), (std::pair{400, 300}));
  });
  XCloseDisplay(dpy);
}

TEST_F(GtkShellDesktop, ClosedGuideIsGoneAndAClosedMainCanBeKept) {
  Rig rig;
  ASSERT_TRUE(rig.shell) << rig.error;
  rig.run([&] {
    App app{nullptr, rig.shell.get(), rig.shell.get()};
    rig.shell->on_window_event("main", [&](WindowEvent& e) {
      if (e.kind != WindowEventKind::CloseRequested) return;
      e.prevent_close = true;
      (void)rig.shell->hide_window("main");
    });
    ASSERT_TRUE(open_guide(app));
    std::string guide;
    ASSERT_TRUE(rig.pump_until([&] {
      guide = xprop_of_role("guide");
      return guide.find("IsViewable") != std::string::npos;
    }));
    // Never narrower than 420; no bound of its own on the height.
    EXPECT_NE(guide.find("program specified minimum size: 420 by "), std::string::npos) << guide;
    EXPECT_EQ(guide.find("program specified maximum size"), std::string::npos) << guide;
    EXPECT_EQ(active_role(), "guide");
    // Closing as the window manager's close button does.
    for (const char* role : {"guide", "main"}) {
      for (GList* l = gtk_window_list_toplevels(); l; l = l->next) {
        const char* r = gtk_window_get_role(GTK_WINDOW(l->data));
        if (r && std::string_view(r) == role) gtk_window_close(GTK_WINDOW(l->data));
      }
    }
    ASSERT_TRUE(rig.pump_until([&] { return !rig.shell->window_exists("guide"); }));
    EXPECT_EQ(open_guide(app).error(), "guide window missing");
    EXPECT_TRUE(rig.shell->window_exists("main"));
    ASSERT_TRUE(rig.pump_until([&] { return xprop_of_role("main").find("IsUnMapped") != std::string::npos; }));
    show_main_window(app);
    ASSERT_TRUE(rig.pump_until([&] { return xprop_of_role("main").find("IsViewable") != std::string::npos; }));
  });
}

TEST_F(GtkShellDesktop, AGuidePageMadeWhenShownWorksAsAnyOther) {
  ShellOptions options;
  options.pages_made_when_shown.insert("guide");
  Rig rig(std::move(options));
  ASSERT_TRUE(rig.shell) << rig.error;
  rig.run([&] {
    auto page_of = [](const char* role) -> GtkWidget* {
      for (GList* l = gtk_window_list_toplevels(); l; l = l->next) {
        const char* r = gtk_window_get_role(GTK_WINDOW(l->data));
        if (r && std::string_view(r) == role) return gtk_bin_get_child(GTK_BIN(l->data));
      }
      return nullptr;
    };
    // Hidden: the window is there, its page is not yet.
    EXPECT_TRUE(rig.shell->window_exists("guide"));
    EXPECT_EQ(page_of("guide"), nullptr);
    EXPECT_NE(page_of("bar"), nullptr);
    ASSERT_TRUE(rig.shell->show_window("guide"));
    EXPECT_NE(page_of("guide"), nullptr);
    EXPECT_EQ(rig.step("guide", "return [s.window.label, await s.app.getVersion()];"),
              json({{"ok", true}, {"v", {"guide", "0.1.19"}}}));
    EXPECT_EQ(rig.step("main", "return await s.invoke('echo', {a: 1});"), json({{"ok", true}, {"v", {{"a", 1}}}}));
  });
}

TEST_F(GtkShellDesktop, TrayIconServesItsMenuAndClicksToTheHost) {
  testing::FakeTrayHost host;
  ASSERT_TRUE(host.ready());
  Rig rig;
  ASSERT_TRUE(rig.shell) << rig.error;
  rig.run([&] {
    std::vector<std::string> menu_events;
    int left_clicks = 0;
    TrayDescription spec;
    spec.id = "selvane-tray";
    spec.tooltip = "Selvane — hold your hotkey to dictate";
    spec.icon[0] = 0x11, spec.icon[1] = 0x22, spec.icon[2] = 0x33, spec.icon[3] = 0x44;
    spec.menu = {{"settings", "Settings", true}, {"quit", "Quit Selvane", true}};
    spec.on_menu = [&](const std::string& id) { menu_events.push_back(id); };
    spec.on_click = [&](const TrayClick& c) { left_clicks += c.button == MouseButton::Left; };
    ASSERT_TRUE(rig.shell->set_tray(std::move(spec)));

    std::optional<std::string> item;
    ASSERT_TRUE(rig.pump_until([&] { return (item = host.wait_for_item(1ms)).has_value(); }));
    // The host's calls block until this thread's loop answers: make them
    // from another thread while pumping here.
    auto ask = [&](auto f) {
      auto fut = std::async(std::launch::async, f);
      rig.pump_until([&] { return fut.wait_for(0ms) == std::future_status::ready; });
      return fut.get();
    };
    auto menu = ask([&] { return host.menu(*item, "/MenuBar"); });
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].second, "Settings");
    EXPECT_EQ(menu[1].second, "Quit Selvane");
    std::string tooltip = ask([&] {
      GVariant* v = host.get_property(*item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip");
      std::string text;
      if (v) {
        const gchar* t = nullptr;
        g_variant_get_child(v, 2, "&s", &t);
        text = t;
        g_variant_unref(v);
      }
      return text;
    });
    EXPECT_EQ(tooltip, "Selvane — hold your hotkey to dictate");
    std::string pixel = ask([&] {
      GVariant* v = host.get_property(*item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap");
      std::string out;
      if (v && g_variant_n_children(v) == 1) {
        GVariant* image = g_variant_get_child_value(v, 0);
        gint32 w = 0, h = 0;
        g_variant_get_child(image, 0, "i", &w);
        g_variant_get_child(image, 1, "i", &h);
        GVariant* bytes = g_variant_get_child_value(image, 2);
        gsize n = 0;
        auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
        out = std::to_string(w) + "x" + std::to_string(h) + ":" + std::to_string(n) + ":" +
              std::to_string(data[0]) + "," + std::to_string(data[1]) + "," + std::to_string(data[2]) +
              "," + std::to_string(data[3]);
        g_variant_unref(bytes);
        g_variant_unref(image);
      }
      if (v) g_variant_unref(v);
      return out;
    });
    EXPECT_EQ(pixel, "32x32:4096:68,17,34,51");  // ARGB, network order

    ASSERT_TRUE(ask([&] { return host.click(*item, "/MenuBar", menu[1].first); }));
    ASSERT_TRUE(ask([&] { return host.activate(*item); }));
    ASSERT_TRUE(rig.pump_until([&] { return menu_events.size() == 1 && left_clicks == 1; }));
    EXPECT_EQ(menu_events, (std::vector<std::string>{"quit"}));
  });
}

TEST_F(GtkShellDesktop, AStateSentBeforeAPageListensReachesItWhenItDoes) {
  Rig rig;
  ASSERT_TRUE(rig.shell) << rig.error;
  rig.run([&] {
    // Sent during start-up, before any page runs.
    rig.shell->emit_all("selvane://state", R"({"state":"error","detail":"taken A — rebind it in Settings"})");
    rig.shell->emit_all("selvane://state", R"({"state":"error","detail":"taken B — rebind it in Settings"})");
    rig.shell->emit_all("selvane://mode", R"("muted")");
    ASSERT_EQ(rig.step("main", "return 1;")["v"], 1);
    const char* listen =
        "window.got = []; await s.listen('selvane://state', (e) => window.got.push(e.payload));"
        " await s.listen('selvane://mode', (e) => window.got.push(e.payload)); return window.got;";
    json current = {{"state", "error"}, {"detail", "taken B — rebind it in Settings"}};
    EXPECT_EQ(rig.step("main", listen)["v"], json::array({current, "muted"}));
    EXPECT_EQ(rig.step("bar", listen)["v"], json::array({current, "muted"}));
    // From then on states arrive as they are sent, each once.
    std::thread([&] { rig.shell->emit_all("selvane://state", R"({"state":"idle","detail":"typed ✓"})"); }).join();
    const char* wait =
        "for (let i = 0; i < 100 && window.got.length < 3; i++) await new Promise((r) => setTimeout(r, 20));"
        " await new Promise((r) => setTimeout(r, 100)); return window.got;";
    EXPECT_EQ(rig.step("main", wait)["v"], json::array({current, "muted", {{"state", "idle"}, {"detail", "typed ✓"}}}));
    // A page that listens now is given the state of now.
    EXPECT_EQ(rig.step("guide", listen)["v"], json::array({{{"state", "idle"}, {"detail", "typed ✓"}}, "muted"}));
  });
}

TEST_F(GtkShellDesktop, PagesAreLoadedAgainAfterTheirWebProcessIsKilled) {
  test_support::LogCapture log;
  Rig rig;
  ASSERT_TRUE(rig.shell) << rig.error;
  rig.run([&] {
    const std::vector<std::string> labels = {"main", "bar", "guide"};
    for (const auto& label : labels) ASSERT_EQ(rig.step(label, "return s.window.label;")["v"], label);
    rig.shell->emit_all("selvane://state", R"({"state":"error","detail":"taken — rebind it in Settings"})");

    // Killed as the out-of-memory killer does, twice: the second time soon
    // after the reload, which then waits.
    for (int round = 0; round < 2; ++round) {
      std::map<std::string, int> asked;
      for (const auto& label : labels) asked[label] = rig.asks(label);
      std::vector<pid_t> web;
      ASSERT_TRUE(rig.pump_until([&] { return !(web = own_web_processes()).empty(); }));
      for (pid_t pid : web) ::kill(pid, SIGKILL);
      // Each page comes back, its page API reaching the core with the new
      // load's secret, and a page that listens again learns the state.
      for (const auto& label : labels) {
        ASSERT_TRUE(rig.pump_until([&] { return rig.asks(label) > asked[label]; }, 20s)) << label << round;
        EXPECT_EQ(rig.step(label, "return [s.window.label, await s.invoke('echo', 1)];")["v"], json({label, 1}))
            << round;
      }
      EXPECT_EQ(rig.step("main",
                         "const got = []; await s.listen('selvane://state', (e) => got.push(e.payload)); return got;")["v"],
                json::array({{{"state", "error"}, {"detail", "taken — rebind it in Settings"}}}));
    }
    for (const auto& label : labels) {
      EXPECT_TRUE(log.has("page process of window " + label + " crashed; loading the page again")) << label;
      EXPECT_TRUE(log.has("page process of window " + label +
                          " crashed again soon after its reload; loading the page again in 1 s"))
          << label;
    }
  });
}

// A bar page loaded again after its web process ended listens anew, and is
// given what the core holds: the state, the mode and that a last dictation
// exists. Levels and partial texts are moments and are not given again.
TEST_F(GtkShellDesktop, ABarPageLoadedAgainIsGivenTheCurrentModeAndHasLast) {
  Rig rig;
  ASSERT_TRUE(rig.shell) << rig.error;
  rig.run([&] {
    ASSERT_EQ(rig.step("bar", "return s.window.label;")["v"], "bar");
    rig.shell->emit_all("selvane://state", R"({"state":"recording","detail":""})");
    rig.shell->emit_all("selvane://mode", R"("muted")");
    rig.shell->emit_all("selvane://haslast", "true");
    rig.shell->emit_all("selvane://mode", R"("listening")");
    rig.shell->emit_all("selvane://level", "0.5");
    rig.shell->emit_all("selvane://partial", R"("hello")");
    // Everything sent is delivered before the page process goes.
    ASSERT_EQ(rig.step("main", "return 1;")["v"], 1);

    int asked = rig.asks("bar");
    std::vector<pid_t> web;
    ASSERT_TRUE(rig.pump_until([&] { return !(web = own_web_processes()).empty(); }));
    for (pid_t pid : web) ::kill(pid, SIGKILL);
    ASSERT_TRUE(rig.pump_until([&] { return rig.asks("bar") > asked; }, 20s));
    // Listening as the bar page does, in its order.
    const char* listen =
        "const got = []; const keep = (e) => got.push([e.event, e.payload]);"
        " await s.listen('selvane://haslast', keep); await s.listen('selvane://level', keep);"
        " await s.listen('selvane://mode', keep); await s.listen('selvane://partial', keep);"
        " await s.listen('selvane://state', keep); return got;";
    EXPECT_EQ(rig.step("bar", listen)["v"],
              json::array({{"selvane://haslast", true},
                           {"selvane://mode", "listening"},
                           {"selvane://state", {{"state", "recording"}, {"detail", ""}}}}));
  });
}

// A tray icon whose lost hosts are counted in `lost`, registered with the
// host's watcher; the item's bus name once the watcher has heard of it.
std::optional<std::string> start_counted_tray(Rig& rig, testing::FakeTrayHost& host, int& lost) {
  TrayDescription spec;
  spec.id = "selvane-tray";
  spec.menu = {{"settings", "Settings", true}};
  spec.on_host_lost = [&lost] { ++lost; };
  if (!rig.shell->set_tray(std::move(spec))) return std::nullopt;
  std::optional<std::string> item;
  if (!rig.pump_until([&] { return (item = host.wait_for_item(1ms)).has_value(); })) return std::nullopt;
  return item;
}

// Returns once the item has handled everything the watcher sent it so far:
// a call from the watcher's connection arrives after those, so once the
// item has answered it, it has heard them.
void settle_tray(Rig& rig, testing::FakeTrayHost& host, const std::string& item) {
  auto fut = std::async(std::launch::async, [&] {
    GVariant* v = host.get_property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Id");
    if (v) g_variant_unref(v);
  });
  rig.pump_until([&] { return fut.wait_for(0ms) == std::future_status::ready; });
}

// The tray counts a host only while the watcher reports one registered and
// after it has accepted the icon; losing the host is reported once.
TEST_F(GtkShellDesktop, TrayCountsAHostOnlyWhileTheWatcherReportsOneAndHasAcceptedTheIcon) {
  struct Case {
    const char* what;
    testing::FakeTrayHost::Options watcher;
  };
  const Case cases[] = {
      {"watcher without a host", {.host = false}},
      {"registration not answered yet", {.host = true, .hold_registrations = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto host = std::make_unique<testing::FakeTrayHost>(c.watcher);
    ASSERT_TRUE(host->ready());
    Rig rig;
    ASSERT_TRUE(rig.shell) << rig.error;
    rig.run([&] {
      int lost = 0;
      auto item = start_counted_tray(rig, *host, lost);
      ASSERT_TRUE(item);
      ASSERT_TRUE(rig.pump_until([&] { return host->host_reads() >= 1; }));
      settle_tray(rig, *host, *item);
      EXPECT_FALSE(rig.shell->tray_host_present());

      // Both conditions met: counted.
      host->set_host(true);
      host->release_registrations();
      ASSERT_TRUE(rig.pump_until([&] { return rig.shell->tray_host_present(); }));
      EXPECT_EQ(lost, 0);

      // The host leaves the watcher, comes back, and then the watcher goes.
      host->set_host(false);
      ASSERT_TRUE(rig.pump_until([&] { return !rig.shell->tray_host_present(); }));
      EXPECT_EQ(lost, 1);
      host->set_host(true);
      ASSERT_TRUE(rig.pump_until([&] { return rig.shell->tray_host_present(); }));
      host.reset();
      ASSERT_TRUE(rig.pump_until([&] { return lost == 2; }));
      EXPECT_FALSE(rig.shell->tray_host_present());
    });
  }
}

// A watcher too busy to take the icon in time, as at a login when the panel
// starts with the program: a registration that timed out is tried again a
// few times, and the icon counts as soon as the watcher has taken it, by its
// answer or by its own word, though its answer to the first call came too
// late.
TEST_F(GtkShellDesktop, ATrayRegistrationThatTimedOutIsTriedAgainAndTheIconCounts) {
  using Watcher = testing::FakeTrayHost;
  constexpr int kForever = 1000;
  struct Case {
    const char* what;
    Watcher::Options watcher;
    std::function<bool(Rig&, Watcher&)> drive;  // what the watcher does meanwhile
  };
  const Case cases[] = {
      {"the first call is never answered, the second is",
       {.unanswered_registrations = 1},
       [](Rig&, Watcher&) { return true; }},
      {"the first call is taken after it timed out; the watcher's signal says so",
       {.unanswered_registrations = kForever, .lists_items = false},
       [](Rig& rig, Watcher& host) {
         // A second call means the first one timed out.
         if (!rig.pump_until([&] { return host.registrations() >= 2; })) return false;
         host.answer_late(true);
         return true;
       }},
      {"the watcher lists the icon and never answers",
       {.unanswered_registrations = kForever, .signals_items = false},
       [](Rig& rig, Watcher& host) {
         if (!rig.pump_until([&] { return host.registrations() >= 1; })) return false;
         host.answer_late(false);
         return true;
       }},
  };
  ShellOptions options;
  // Long enough for an answer on a loaded machine, short enough to wait out.
  options.tray_registration = {.call_limit = 1s, .retry_pauses = {100ms, 100ms, 100ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::LogCapture log;
    Watcher host(c.watcher);
    ASSERT_TRUE(host.ready());
    Rig rig(options);
    ASSERT_TRUE(rig.shell) << rig.error;
    rig.run([&] {
      int lost = 0;
      ASSERT_TRUE(start_counted_tray(rig, host, lost));
      ASSERT_TRUE(c.drive(rig, host));
      ASSERT_TRUE(rig.pump_until([&] { return rig.shell->tray_host_present(); }))
          << ::testing::PrintToString(log.all());
      EXPECT_EQ(lost, 0);
      EXPECT_FALSE(log.has("tray host refused the tray icon: Timeout was reached"));
    });
  }
}

// A watcher that never takes the icon is asked a few times, then no more.
TEST_F(GtkShellDesktop, ATrayRegistrationIsTriedAFewTimesAndThenGivenUp) {
  test_support::LogCapture log;
  testing::FakeTrayHost host({.unanswered_registrations = 1000});
  ASSERT_TRUE(host.ready());
  ShellOptions options;
  options.tray_registration = {.call_limit = 300ms, .retry_pauses = {100ms, 200ms, 100ms}};
  Rig rig(options);
  ASSERT_TRUE(rig.shell) << rig.error;
  rig.run([&] {
    int lost = 0;
    ASSERT_TRUE(start_counted_tray(rig, host, lost));
    ASSERT_TRUE(rig.pump_until([&] { return log.has("tray host refused the tray icon: Timeout was reached"); }))
        << ::testing::PrintToString(log.all());
    // The first call and one for each pause (each may still be on its way
    // to the watcher; none follows the last).
    ASSERT_TRUE(rig.pump_until([&] { return host.registrations() >= 4; }));
    EXPECT_EQ(host.registrations(), 4);
    EXPECT_TRUE(log.has("tray host did not answer the tray icon's registration (Timeout was reached); trying "
                        "again in 200 ms"));
    EXPECT_FALSE(rig.shell->tray_host_present());
  });
}

// With two tray hosts, the one that leaves takes nothing with it: the icon
// still counts as shown, and hidden windows are not brought back, until the
// last host goes.
TEST_F(GtkShellDesktop, TrayKeepsTheIconWhileAnotherHostRemains) {
  testing::FakeTrayHost host;
  ASSERT_TRUE(host.ready());
  Rig rig;
  ASSERT_TRUE(rig.shell) << rig.error;
  rig.run([&] {
    int lost = 0;
    auto item = start_counted_tray(rig, host, lost);
    ASSERT_TRUE(item);
    ASSERT_TRUE(rig.pump_until([&] { return rig.shell->tray_host_present(); }));
    auto settled = [&] { settle_tray(rig, host, *item); };

    host.add_host();
    settled();
    int reads = host.host_reads();
    host.remove_host();
    // The item asks the watcher whether a host is left, and hears that one is.
    ASSERT_TRUE(rig.pump_until([&] { return host.host_reads() > reads; }));
    settled();
    EXPECT_EQ(lost, 0);
    EXPECT_TRUE(rig.shell->tray_host_present());

    host.remove_host();
    ASSERT_TRUE(rig.pump_until([&] { return lost == 1; }));
    EXPECT_FALSE(rig.shell->tray_host_present());
  });
}

// A watcher's signal whose arguments are not what the interface says is
// dropped; the tray goes on as before.
TEST_F(GtkShellDesktop, AMalformedWatcherSignalIsIgnored) {
  testing::FakeTrayHost host;
  ASSERT_TRUE(host.ready());
  Rig rig;
  ASSERT_TRUE(rig.shell) << rig.error;
  rig.run([&] {
    TrayDescription spec;
    spec.id = "selvane-tray";
    spec.menu = {{"settings", "Settings", true}};
    ASSERT_TRUE(rig.shell->set_tray(std::move(spec)));
    std::optional<std::string> item;
    ASSERT_TRUE(rig.pump_until([&] { return (item = host.wait_for_item(1ms)).has_value(); }));
    ASSERT_TRUE(rig.pump_until([&] { return rig.shell->tray_host_present(); }));
    host.emit_signal("org.freedesktop.DBus.Properties", "PropertiesChanged", g_variant_new("(s)", "x"));
    // A call from the watcher's connection arrives after the signal: once the
    // item has answered it, it has heard the signal.
    auto fut = std::async(std::launch::async, [&] {
      GVariant* v = host.get_property(*item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Id");
      if (v) g_variant_unref(v);
      return v != nullptr;
    });
    ASSERT_TRUE(rig.pump_until([&] { return fut.wait_for(0ms) == std::future_status::ready; }));
    EXPECT_TRUE(fut.get());
    EXPECT_TRUE(rig.shell->tray_host_present());
  });
}

TEST_F(GtkShellDesktop, WindowVisibilityFollowsShowAndHide) {
  Rig rig;
  ASSERT_TRUE(rig.shell) << rig.error;
  rig.run([&] {
    EXPECT_EQ(rig.shell->window_visible("main"), true);
    EXPECT_EQ(rig.shell->window_visible("bar"), false);
    ASSERT_TRUE(rig.shell->hide_window("main"));
    EXPECT_EQ(rig.shell->window_visible("main"), false);
    ASSERT_TRUE(rig.shell->minimize_window("main"));
    ASSERT_TRUE(rig.shell->show_window("main"));
    EXPECT_EQ(rig.shell->window_visible("main"), true);  // minimised counts as shown
    EXPECT_EQ(rig.shell->window_visible("nowhere"), fail("window not found: nowhere"));
  });
}

}  // namespace
}  // namespace selvane::shell::gtk
