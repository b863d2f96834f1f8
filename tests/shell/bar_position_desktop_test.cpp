// Where the bar says it is, against a real X server whose window manager
// takes windows in step by step: the X server is this test's own, so that a
// stand-in can be its window manager and hold a window between its frame's
// making and its placing, as a manager on a loaded machine is slow to.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/app.h"
#include "core/app_state.h"
#include "shell/bar_window.h"
#include "shell/gtk/gtk_shell.h"

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <gdk/gdkx.h>

#include "window_manager_stand_in.h"

namespace selvane::shell::gtk {
namespace {

using namespace std::chrono_literals;

pid_t g_server = -1;

// Starts an X server of this process's own and points DISPLAY at it, once:
// GTK opens its display once per process.
bool use_own_display() {
  static const bool started = [] {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x900x24", "-nolisten", "tcp",
                          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int spawned = posix_spawnp(&g_server, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
      ::close(fds[0]);
      return false;
    }
    std::atexit([] {
      ::kill(g_server, SIGTERM);
      ::waitpid(g_server, nullptr, 0);
    });
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&p, 1, 30000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return false;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
  }();
  return started;
}

GtkWidget* window_of_role(const char* role) {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = all; l && !found; l = l->next) {
    const char* r = gtk_window_get_role(GTK_WINDOW(l->data));
    if (r && std::string_view(r) == role) found = GTK_WIDGET(l->data);
  }
  g_list_free(all);
  return found;
}

// Where a window's top-left corner is on the screen, seen from another
// client; none while it is not viewable.
std::optional<PhysicalPosition> seen_at(Display* dpy, Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
  return PhysicalPosition{x, y};
}

Window parent_of(Display* dpy, Window w) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return 0;
  if (children) XFree(children);
  return parent;
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::string shown(PhysicalPosition p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

class BarPositionDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session bus and the rest of the test desktop still come from it.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop (scripts/with-desktop)";
    if (!use_own_display()) GTEST_SKIP() << "cannot start an X server of its own (Xvfb)";
  }
};

// The bar is shown at a saved place again and again, the window manager
// taking it in each time, at once or held between its steps. Every place
// the bar reports (its page saves each one) is where it is on the screen at
// that moment, and once shown, the last place it reported is where it is.
TEST_F(BarPositionDesktop, AShownBarReportsOnlyPlacesItIsAt) {
  for (bool held : {true, false}) {
    SCOPED_TRACE(held ? "window manager slow to map" : "window manager at once");
    IconRgba icon{};
    auto context = build_app_context({}, icon);
    ASSERT_TRUE(context) << context.error();
    auto created = GtkShell::create(*context, {});
    ASSERT_TRUE(created) << created.error();
    std::unique_ptr<GtkShell> shell = std::move(*created);
    testing::WindowManagerStandIn wm(held);
    ASSERT_TRUE(wm.managing());
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);

    auto code = shell->run([&](GtkShell&) -> Result<void> {
      Settings settings;
      AppState state(nullptr, "/tmp", nullptr, settings);
      App app{&state, shell.get(), shell.get()};
      const PhysicalPosition places[] = {{300, 400}, {812, 97}};
      GtkWidget* bar = window_of_role("bar");
      EXPECT_NE(bar, nullptr);
      if (!bar) return {};
      Window xid = gdk_x11_window_get_xid(gtk_widget_get_window(bar));
      std::vector<std::string> wrong;
      std::optional<PhysicalPosition> last_report;
      shell->on_window_event("bar", [&](WindowEvent& e) {
        if (e.kind != WindowEventKind::Moved) return;
        last_report = e.position;
        // Nothing moves the bar while the test looks.
        auto at = seen_at(dpy, xid);
        if (at != e.position) wrong.push_back(shown(e.position) + " while at " + (at ? shown(*at) : "no place"));
      });
      // The window manager's word that the bar is in a frame still at the
      // corner: held there, the bar has heard it once this count moves.
      int corner_notes = 0;
      g_signal_connect(bar, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* e, gpointer n) {
                         if (e->send_event && e->x == 0 && e->y == 0) ++*static_cast<int*>(n);
                         return FALSE;
                       }),
                       &corner_notes);
      if (held) {
        // The settings window is taken in at start-up too.
        EXPECT_TRUE(pump_until([&] { return wm.held() > 0; }));
        wm.release();
      }

      for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("showing " + std::to_string(round));
        PhysicalPosition target = places[round % 2];
        {
          std::lock_guard lock(state.settings_lock);
          state.settings.bar_x = target.x;
          state.settings.bar_y = target.y;
        }
        int notes = corner_notes;
        show_bar(app);
        if (held) {
          EXPECT_TRUE(pump_until([&] { return wm.held() > 0 && corner_notes > notes; }));
          wm.release();
        }
        EXPECT_TRUE(pump_until([&] { return seen_at(dpy, xid) && last_report == seen_at(dpy, xid); }))
            << "report " << (last_report ? shown(*last_report) : "none") << ", seen at "
            << (seen_at(dpy, xid) ? shown(*seen_at(dpy, xid)) : "none");
        hide_bar(app);
        // Hidden, and given back to the root by the window manager.
        EXPECT_TRUE(pump_until([&] { return !seen_at(dpy, xid) && parent_of(dpy, xid) == DefaultRootWindow(dpy); }));
      }
      EXPECT_EQ(wrong, std::vector<std::string>{});
      shell->exit(7);
      return {};
    });
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 7);
    shell.reset();
    XCloseDisplay(dpy);
  }
}

}  // namespace
}  // namespace selvane::shell::gtk
