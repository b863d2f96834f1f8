/*
 * Sets up GTK and WebKit, runs the main loop and carries work from other threads onto it. create
 * fills an Impl with default options, the web context and the loop; run then makes the windows,
 * calls setup and loops until exit. Broadcasts, restarts and exits from other threads go through
 * post, whose work is dropped once the Impl and its alive token are gone.
 */
#include "shell/gtk/gtk_shell.h"

#include <gdk/gdkx.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/log.h"
#include "core/xdg_dirs.h"
#include "shell/gtk/gtk_shell_impl.h"
#include "shell/page_origin.h"
#include "shell/restart_target.h"

namespace selvane::shell::gtk {
namespace {

Result<void> launch_with_default_handler(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  std::string text = error ? error->message : "no handler";
  g_clear_error(&error);
  return fail(text);
}

// The same program again (or the installed update's), with the arguments it
// was started with, once the steps that free what the new process needs ran.
// Returns only when the new program could not be started.
Result<void> exec_self() {
  const auto update = restart_program();
  const std::string program = update ? update->string() : "/proc/self/exe";
  auto cannot_start = [&program](int error) {
    std::string reason = fmt::format("cannot start {}: {}", program, g_strerror(error));
    logf("restart failed: {}", reason);
    return fail(std::move(reason));
  };
  // A program that is gone or not executable is found before the steps let
  // go of the hotkeys and the clipboard, so the running program keeps them.
  if (::access(program.c_str(), X_OK) != 0) return cannot_start(errno);
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  // Each argument ends in a NUL: "a\0\0b\0" gives "a", "" and "b", so empty arguments keep their
  // place. Without a closing NUL the last one runs to the end.
  for (std::size_t start = 0; start < all.size();) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (args.empty()) args.push_back("selvane");
  // These pointers lead into the strings of args, which must not change or go away before execv.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int exec_error = 0;
  restart_with([&] {
    // execv runs no exit handlers, so buffered output would be lost with the old image.
    std::fflush(nullptr);
    ::execv(program.c_str(), argv.data());
    exec_error = errno;
  });
  return cannot_start(exec_error);
}

}  // namespace

// Null for an unknown label. A found entry can still have a null window: on_destroy clears it at
// once and leaves erasing the entry to posted work.
WindowEntry* GtkShell::Impl::find(std::string_view label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

// At least 1, since move_window divides by it; also 1 once the window is destroyed.
int GtkShell::Impl::scale(const WindowEntry& entry) const {
  return entry.window ? std::max(1, gtk_widget_get_scale_factor(entry.window)) : 1;
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->self = this; }

GtkShell::~GtkShell() {
  impl_->tray.reset();
  // Destroying a window calls on_destroy, which posts the erasing of its entry instead of doing
  // it, so the map does not change under this loop.
  for (auto& [label, entry] : impl_->windows)
    if (entry->window) gtk_widget_destroy(entry->window);
  impl_->windows.clear();
  if (impl_->web_context) g_object_unref(impl_->web_context);
  if (impl_->loop) g_main_loop_unref(impl_->loop);
}

Result<std::unique_ptr<GtkShell>> GtkShell::create(const AppContext& context, ShellOptions options) {
  route_glib_logs();
  g_set_prgname("selvane");
  // g_get_application_name falls back to the program name while none is set, so equal names mean
  // it is still to be set; GLib allows that only once.
  if (!g_get_application_name() || g_get_prgname() == std::string_view(g_get_application_name()))
    g_set_application_name(context.config.product_name.c_str());
  gdk_set_program_class(context.config.product_name.c_str());
  // Global hotkeys and key injection need X11; under Wayland GTK would
  // otherwise pick its Wayland backend.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr))
    return fail("no X11 display: Selvane needs an X11 session (is DISPLAY set?)");

  auto impl = std::make_unique<Impl>();
  impl->context = context;
  impl->options = std::move(options);
  impl->main_thread = std::this_thread::get_id();
  // Empty options get their defaults here; open_url and restart call them without a check.
  if (!impl->options.launch_url) impl->options.launch_url = launch_with_default_handler;
  if (!impl->options.restart) impl->options.restart = exec_self;
  if (!impl->options.navigation_allowed)
    impl->options.navigation_allowed = [](std::string_view uri) { return is_own_page_uri(uri); };

  auto config_home = xdg_config_home();
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  impl->autostart = std::make_unique<AutostartFile>(
      config_home ? *config_home : std::filesystem::path("/nonexistent"), exe);

  // Website data (localStorage among it) lives under the data directory so
  // that it survives a restart.
  std::filesystem::path base = "/nonexistent";
  // A data home of /home/u/.local/share and the identifier app give
  // /home/u/.local/share/app/webview, inside the directory app_data_dir returns.
  if (auto data = xdg_data_home()) base = *data / context.config.identifier / "webview";
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", (base / "data").c_str(), "base-cache-directory",
      (base / "cache").c_str(), nullptr);
  impl->web_context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  webkit_web_context_set_cache_model(impl->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  impl->register_page_scheme();

  impl->loop = g_main_loop_new(nullptr, FALSE);
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

void GtkShell::set_command_handler(CommandHandler handler) {
  impl_->command_handler = std::move(handler);
}

Result<int> GtkShell::run(const std::function<Result<void>(GtkShell&)>& setup) {
  for (const auto& spec : impl_->context.config.windows)
    if (spec.create_at_startup) impl_->create_window(spec);
  if (setup) {
    if (auto ok = setup(*this); !ok) return fail(ok.error());
  }
  // GLib forgets a quit sent before the loop runs, so the flag decides: after exit(3) in setup the
  // loop is skipped and run returns 3.
  if (!impl_->quit_requested) g_main_loop_run(impl_->loop);
  // The process may end right after this: let the answer to the tray's
  // "Quit" reach the tray host first.
  if (impl_->tray) impl_->tray->flush();
  return impl_->exit_code;
}

void GtkShell::post(std::function<void()> work) {
  struct Posted {
    std::weak_ptr<int> alive;
    std::function<void()> work;
  };
  auto* posted = new Posted{impl_->alive, std::move(work)};
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Posted*>(data);
        // Expired once the Impl is destroyed, so posted work may hold a raw impl pointer. This
        // needs the shell to be destroyed on the main thread, where the check and the work run.
        if (!p->alive.expired()) {
          // An exception must not unwind through GLib's C frames.
          try {
            p->work();
          } catch (const std::exception& e) {
            logf("posted work failed: {}", e.what());
          }
        }
        return G_SOURCE_REMOVE;
      },
      posted, [](gpointer data) { delete static_cast<Posted*>(data); });
}

bool GtkShell::on_main_thread() { return impl_->on_main_thread(); }

// The name is copied because the view may not outlast this call. Listeners are looked up at
// delivery, so a window that starts listening in between still gets the event.
void GtkShell::emit_all(std::string_view event, std::string payload_json) {
  post([impl = impl_.get(), event = std::string(event), payload = std::move(payload_json)] {
    impl->current_state.note_broadcast(event, payload);
    for (auto& [label, entry] : impl->windows)
      if (entry->listened.count(event)) impl->deliver(*entry, event, payload);
  });
}

// Asks the locked label set, not windows, which belongs to the main thread. on_destroy takes the
// label out before the entry itself goes.
bool GtkShell::window_exists(std::string_view label) {
  std::lock_guard lock(impl_->existing_mutex);
  return impl_->existing.find(label) != impl_->existing.end();
}

Result<void> GtkShell::set_tray(TrayDescription spec) {
  // The old tray is replaced only once the new one has started; on failure it stays.
  auto tray = SniTray::start(std::move(spec), impl_->options.tray_registration);
  if (!tray) return fail(tray.error());
  impl_->tray = std::move(*tray);
  return {};
}

bool GtkShell::tray_host_present() { return impl_->tray && impl_->tray->host_registered(); }

Result<void> GtkShell::open_url(std::string_view url) {
  if (auto allowed = check_url_scope(impl_->context.permissions, url); !allowed) return allowed;
  return impl_->options.launch_url(std::string(url));
}

AutostartFacility& GtkShell::autostart() { return *impl_->autostart; }

Result<std::filesystem::path> GtkShell::app_data_dir() {
  auto base = xdg_data_home();
  if (!base) return fail(base.error());
  return *base / impl_->context.config.identifier;
}

void GtkShell::exit(int code) {
  if (!impl_->on_main_thread()) {
    post([this, code] { exit(code); });
    return;
  }
  impl_->exit_code = code;
  // Besides stopping run, the flag keeps pages from being loaded again when their web process ends
  // during shutdown.
  impl_->quit_requested = true;
  g_main_loop_quit(impl_->loop);
}

void GtkShell::restart() {
  restart([](const std::string&) {});
}

void GtkShell::restart(std::function<void(std::string reason)> failed) {
  // Posted even on the main thread, so the page call that asked for it has
  // left the message handler before the process image is replaced.
  post([impl = impl_.get(), failed = std::move(failed)] {
    // With exec_self a return means failure; a restart option that returns success leaves failed
    // uncalled.
    auto started = impl->options.restart();
    if (!started && failed) failed(started.error());
  });
}

}  // namespace selvane::shell::gtk
