#include "app/run.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "app/context_thread.h"
#include "app/embedded_assets.h"
#include "app/exit_signals.h"
#include "app/session_note.h"
#include "app/setup_app.h"
#include "app/startup_hooks.h"
#include "core/app_state.h"
#include "core/log.h"
#include "shell/gtk/gtk_shell.h"

namespace selvane::app {

int run() {
  // The shell's facilities: the URL opener, process control and start at
  // login are part of GtkShell with their defaults; the updater and the
  // global shortcuts are registered by their own areas through the hooks.
  shell::gtk::ShellOptions options;
  // The guide is read now and then: its page is made when it is first opened.
  options.pages_made_when_shown.insert("guide");
#ifdef SELVANE_TEST_BUILD
  // Test builds can let the pages' console through, for the end-to-end tests.
  if (const char* v = std::getenv("SELVANE_PAGE_CONSOLE"); v && *v == '1') options.console_to_stdout = true;
  if (const char* probe = std::getenv("SELVANE_TEST_PROBE_SCRIPT"); probe && *probe) {
    std::ifstream in(probe, std::ios::binary);
    options.probe_script.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
#endif
  StartupHooks hooks = program_hooks();

  auto context = build_context_on_big_stack(kEmbeddedAssets, kDefaultIcon);
  if (!context) {
    if (context.error() == "unable to create thread with 8MiB stack") {
      log_line(context.error());
      return 1;
    }
    logf("the generated application context failed during creation: {}", context.error());
    return 101;
  }

  auto created = shell::gtk::GtkShell::create(*context, std::move(options));
  if (!created) {
    log_line(created.error());
    return 1;
  }
  shell::gtk::GtkShell& shell = **created;
  {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* session = std::getenv("XDG_SESSION_TYPE");
    if (auto note = wayland_session_note(wayland ? wayland : "", session ? session : "")) log_line(*note);
  }

  // Lives until the process ends; page calls reach it through the handler.
  static Running running;
  shell.set_command_handler([&hooks](shell::InvokeRequest request) {
    hooks.handle_invoke(running.app, std::move(request));
  });

  watch_exit_signals([&shell] { shell.exit(0); });

  auto code = shell.run([&](shell::gtk::GtkShell& sh) -> Result<void> {
    auto ok = setup_app(sh, hooks, context->default_window_icon, running);
    if (!ok) return fail("setup failed: " + ok.error());
#ifdef SELVANE_TEST_BUILD
    // Test builds can start with a transcript to insert again, so that a
    // test can paste through the program.
    if (const char* text = std::getenv("SELVANE_TEST_LAST_TRANSCRIPT"); text && *text)
      running.app.state->last_transcript = text;
#endif
    return {};
  });
  if (!code) {
    logf("error while running the application: {}", code.error());
    return 1;
  }
  // Whatever ended the loop (tray Quit, a signal), a signal from here on
  // ends the process without waiting for the steps before exit.
  end_at_next_exit_signal();
  if (hooks.before_exit) hooks.before_exit();
  // Other threads (capture, jobs) may still run: end here, without running
  // static destructors under them.
  std::fflush(nullptr);
  ::_exit(*code);
}

}  // namespace selvane::app
