// Windows from their definitions, their pages loaded again when their web
// process ends, and the Shell's window operations.
#include <gdk/gdkx.h>

#include <cmath>
#include <optional>

#include "core/log.h"
#include "shell/gtk/gtk_shell_impl.h"
#include "shell/page_api_scripts.h"
#include "shell/page_origin.h"

namespace selvane::shell::gtk {
namespace {

std::string missing(std::string_view label) { return "window not found: " + std::string(label); }

GdkPixbuf* icon_pixbuf(const IconRgba& icon) {
  GBytes* bytes = g_bytes_new(icon.data(), icon.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kIconSide,
                                                kIconSide, kIconSide * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// The outer (frame) top-left corner in physical pixels, the corner
// move_window places, while the window is on the screen; none while it is
// not. A window being taken in by the window manager sits for a moment in a
// frame the manager has not yet put in its place (often at 0, 0) and is not
// viewable then; hidden, it is not viewable either. The check and the read
// are one snapshot: no other client (the window manager) runs between them.
std::optional<PhysicalPosition> shown_outer_position(const WindowEntry& entry, int scale) {
  GdkWindow* gdk = gtk_widget_get_window(entry.window);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk) || !gtk_widget_get_mapped(entry.window)) return std::nullopt;
  GdkDisplay* display = gdk_window_get_display(gdk);
  gdk_x11_display_grab(display);
  gdk_x11_display_error_trap_push(display);
  XWindowAttributes attributes{};
  bool viewable = XGetWindowAttributes(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk), &attributes) != 0 &&
                  attributes.map_state == IsViewable;
  int x = 0, y = 0;
  if (viewable) gdk_window_get_root_origin(gdk, &x, &y);
  bool failed = gdk_x11_display_error_trap_pop(display) != 0;
  gdk_x11_display_ungrab(display);
  if (!viewable || failed) return std::nullopt;
  return PhysicalPosition{x * scale, y * scale};
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  WindowEvent event;
  event.kind = WindowEventKind::CloseRequested;
  if (entry->handler) entry->handler(event);
  return event.prevent_close ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  GtkShell::Impl* impl = entry->impl;
  std::string label = entry->spec.label;
  {
    std::lock_guard lock(impl->existing_mutex);
    impl->existing.erase(label);
  }
  WindowEvent event;
  event.kind = WindowEventKind::Destroyed;
  if (entry->handler) entry->handler(event);
  entry->window = nullptr;
  entry->view = nullptr;
  // The entry itself goes once the signal emission is over.
  impl->self->post([impl, label] {
    auto it = impl->windows.find(label);
    if (it != impl->windows.end() && !it->second->window) impl->windows.erase(it);
  });
}

// On each change of the window's place or of its being on the screen: a
// window the manager maps after placing it hears nothing of its frame but
// that it became visible.
// Reports the window's place when it is on the screen and has moved;
// false while it is not on the screen.
bool report_place(WindowEntry& entry) {
  auto shown = shown_outer_position(entry, entry.impl->scale(entry));
  if (!shown) return false;
  PhysicalPosition pos = *shown;
  if (entry.last_position == pos) return true;
  entry.last_position = pos;
  if (entry.listened.count(kWindowMovedEvent))
    entry.impl->deliver(entry, kWindowMovedEvent,
                        "{\"x\":" + std::to_string(pos.x) + ",\"y\":" + std::to_string(pos.y) + "}");
  if (entry.handler) {
    WindowEvent event;
    event.kind = WindowEventKind::Moved;
    event.position = pos;
    entry.handler(event);
  }
  return true;
}

gboolean on_place_changed(GtkWidget*, GdkEvent*, gpointer data) {
  report_place(*static_cast<WindowEntry*>(data));
  return FALSE;
}

constexpr guint kScreenCheckMs = 100;
constexpr int kScreenChecks = 300;  // 30 s: a window manager on a busy machine

// Mapped is not yet on the screen: a reparenting window manager shows the
// window by mapping its frame, which the window may hear nothing of (no
// configure, and visibility notices are not sent by every server or
// compositor). Until the window is seen on the screen, or is hidden again,
// it is looked at every kScreenCheckMs.
gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  if (entry->awaiting_screen || report_place(*entry)) return FALSE;
  entry->awaiting_screen = true;
  struct Watch {
    std::weak_ptr<int> alive;
    GtkShell::Impl* impl;
    std::string label;
    int left = kScreenChecks;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kScreenCheckMs,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Watch*>(data);
        if (w->alive.expired()) return G_SOURCE_REMOVE;
        WindowEntry* e = w->impl->find(w->label);
        if (!e || !e->window) return G_SOURCE_REMOVE;
        if (gtk_widget_get_mapped(e->window) && !report_place(*e) && --w->left > 0) return G_SOURCE_CONTINUE;
        e->awaiting_screen = false;
        return G_SOURCE_REMOVE;
      },
      new Watch{entry->impl->alive, entry->impl, entry->spec.label},
      [](gpointer data) { delete static_cast<Watch*>(data); });
  return FALSE;
}

// The pages share one web process: when it ends, each view hears of it.
void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  // Its document is gone, and its listeners with it.
  entry->listened.clear();
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || entry->impl->quit_requested) {
    logf("page process of window {} ended", entry->spec.label);
    return;
  }
  entry->impl->reload_after_process_end(
      *entry, reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ended over its memory limit");
}

}  // namespace

void GtkShell::Impl::reload_after_process_end(WindowEntry& entry, std::string_view how) {
  if (entry.reload_pending) return;
  auto wait = entry.reload_pacer.wait_after_end(PageReloadPacer::Clock::now());
  if (wait.count() == 0)
    logf("page process of window {} {}; loading the page again", entry.spec.label, how);
  else
    logf("page process of window {} {} again soon after its reload; loading the page again in {} s",
         entry.spec.label, how, wait.count() / 1000);
  entry.reload_pending = true;
  struct Reload {
    std::weak_ptr<int> alive;
    GtkShell::Impl* impl;
    std::string label;
  };
  // Never from inside the signal: the load starts a new web process.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()),
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Reload*>(data);
        if (r->alive.expired()) return G_SOURCE_REMOVE;
        WindowEntry* e = r->impl->find(r->label);
        if (!e || !e->view || r->impl->quit_requested) return G_SOURCE_REMOVE;
        e->reload_pending = false;
        // The page's own address: a fresh load, with a fresh secret and
        // the page API injected again as it starts.
        webkit_web_view_load_uri(e->view, page_url(e->spec.page).c_str());
        return G_SOURCE_REMOVE;
      },
      new Reload{alive, this, entry.spec.label}, [](gpointer data) { delete static_cast<Reload*>(data); });
}

void GtkShell::Impl::create_view(WindowEntry& entry) {
  const WindowDefinition& spec = entry.spec;
  entry.content = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.console_to_stdout);
  // Small pages draw well enough on the processor; a GL compositor would
  // load the graphics driver (on many machines a software one) into both
  // processes for well over 100 MB.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Every page shares the web process of the views made before it: one
  // process for all windows instead of one each.
  WebKitWebView* related = nullptr;
  for (auto& [label, other] : windows)
    if (other.get() != &entry && other->view) related = other->view;
  if (related)
    entry.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                              "user-content-manager", entry.content, "settings",
                                              settings, nullptr));
  else
    entry.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                              "user-content-manager", entry.content, "settings",
                                              settings, nullptr));
  g_object_unref(settings);
  g_object_unref(entry.content);  // the view holds it
  if (spec.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(entry.view, &clear);
  }
  if (!spec.resizable)
    gtk_widget_set_size_request(GTK_WIDGET(entry.view), static_cast<int>(std::lround(spec.width)),
                                static_cast<int>(std::lround(spec.height)));
  attach_bridge(entry);
  track_presses(entry);
  g_signal_connect(entry.view, "web-process-terminated", G_CALLBACK(on_process_ended), &entry);
  gtk_container_add(GTK_CONTAINER(entry.window), GTK_WIDGET(entry.view));
  gtk_widget_show(GTK_WIDGET(entry.view));
  webkit_web_view_load_uri(entry.view, page_url(spec.page).c_str());
}

void GtkShell::Impl::ensure_view(WindowEntry& entry) {
  if (entry.window && !entry.view) create_view(entry);
}

void GtkShell::Impl::create_window(const WindowDefinition& spec) {
  auto entry = std::make_unique<WindowEntry>();
  entry->impl = this;
  entry->spec = spec;
  GtkWindow* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  entry->window = GTK_WIDGET(win);

  gtk_window_set_title(win, spec.title.c_str());
  gtk_window_set_role(win, spec.label.c_str());
  GdkPixbuf* icon = icon_pixbuf(context.default_window_icon);
  gtk_window_set_icon(win, icon);
  g_object_unref(icon);
  gtk_window_set_default_size(win, static_cast<int>(std::lround(spec.width)),
                              static_cast<int>(std::lround(spec.height)));
  gtk_window_set_resizable(win, spec.resizable);
  gtk_window_set_decorated(win, spec.decorations);
  gtk_window_set_deletable(win, spec.closable);
  gtk_window_set_keep_above(win, spec.always_on_top);
  if (spec.visible_on_all_workspaces) gtk_window_stick(win);
  gtk_window_set_skip_taskbar_hint(win, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, spec.skip_taskbar);
  gtk_window_set_accept_focus(win, spec.focusable);
  gtk_window_set_focus_on_map(win, spec.focusable && spec.focus);

  if (spec.min_width || spec.min_height || spec.max_width || spec.max_height) {
    GdkGeometry geometry{};
    int hints = 0;
    if (spec.min_width || spec.min_height) {
      hints |= GDK_HINT_MIN_SIZE;
      // -1: the widget's own request stands (no bound of its own).
      geometry.min_width = spec.min_width ? static_cast<int>(*spec.min_width) : -1;
      geometry.min_height = spec.min_height ? static_cast<int>(*spec.min_height) : -1;
    }
    if (spec.max_width || spec.max_height) {
      hints |= GDK_HINT_MAX_SIZE;
      geometry.max_width = spec.max_width ? static_cast<int>(*spec.max_width) : G_MAXSHORT;
      geometry.max_height = spec.max_height ? static_cast<int>(*spec.max_height) : G_MAXSHORT;
    }
    gtk_window_set_geometry_hints(win, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  }
  if (spec.x && spec.y) gtk_window_move(win, static_cast<int>(*spec.x), static_cast<int>(*spec.y));
  else if (spec.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);

  // A transparent window needs an RGBA visual, which only a compositor gives.
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(win));
  if (spec.transparent && gdk_screen_is_composited(screen)) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(win), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(win), TRUE);
  }

  // A page that waits for its window's first showing is made then.
  bool deferred = !spec.visible && options.pages_made_when_shown.count(spec.label);
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), entry.get());
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), entry.get());
  g_signal_connect(win, "configure-event", G_CALLBACK(on_place_changed), entry.get());
  gtk_widget_add_events(GTK_WIDGET(win), GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect(win, "visibility-notify-event", G_CALLBACK(on_place_changed), entry.get());
  g_signal_connect(win, "map-event", G_CALLBACK(on_mapped), entry.get());

  {
    std::lock_guard lock(existing_mutex);
    existing.insert(spec.label);
  }
  WindowEntry& made = *entry;
  windows[spec.label] = std::move(entry);
  if (!deferred) create_view(made);
  // Hidden windows get their native window now too, so they exist on the
  // display (with their title and hints) before they are first shown.
  gtk_widget_realize(GTK_WIDGET(win));
  if (spec.visible) {
    if (spec.focus) gtk_window_present(win);
    else gtk_widget_show(GTK_WIDGET(win));
  }
}

Result<void> GtkShell::show_window(std::string_view label) {
  WindowEntry* e = impl_->find(label);
  if (!e || !e->window) return fail(missing(label));
  impl_->ensure_view(*e);
  gtk_widget_show(e->window);
  return {};
}

Result<void> GtkShell::hide_window(std::string_view label) {
  WindowEntry* e = impl_->find(label);
  if (!e || !e->window) return fail(missing(label));
  gtk_widget_hide(e->window);
  return {};
}

Result<bool> GtkShell::window_visible(std::string_view label) {
  WindowEntry* e = impl_->find(label);
  if (!e || !e->window) return fail(missing(label));
  return gtk_widget_get_visible(e->window) != FALSE;
}

Result<void> GtkShell::unminimize_window(std::string_view label) {
  WindowEntry* e = impl_->find(label);
  if (!e || !e->window) return fail(missing(label));
  gtk_window_deiconify(GTK_WINDOW(e->window));
  return {};
}

Result<void> GtkShell::minimize_window(std::string_view label) {
  WindowEntry* e = impl_->find(label);
  if (!e || !e->window) return fail(missing(label));
  gtk_window_iconify(GTK_WINDOW(e->window));
  return {};
}

Result<void> GtkShell::focus_window(std::string_view label) {
  WindowEntry* e = impl_->find(label);
  if (!e || !e->window) return fail(missing(label));
  if (!e->spec.focusable) return fail("window cannot take the focus: " + std::string(label));
  impl_->ensure_view(*e);
  // A fresh server timestamp, so the window manager does not treat the
  // request as focus stealing.
  GdkWindow* gdk = gtk_widget_get_window(e->window);
  guint32 time = gdk ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(GTK_WINDOW(e->window), time);
  return {};
}

Result<void> GtkShell::set_always_on_top(std::string_view label, bool on) {
  WindowEntry* e = impl_->find(label);
  if (!e || !e->window) return fail(missing(label));
  gtk_window_set_keep_above(GTK_WINDOW(e->window), on);
  return {};
}

Result<void> GtkShell::set_on_all_desktops(std::string_view label, bool on) {
  WindowEntry* e = impl_->find(label);
  if (!e || !e->window) return fail(missing(label));
  if (on) gtk_window_stick(GTK_WINDOW(e->window));
  else gtk_window_unstick(GTK_WINDOW(e->window));
  return {};
}

Result<void> GtkShell::make_non_activating(std::string_view label) {
  WindowEntry* e = impl_->find(label);
  if (!e || !e->window) return fail(missing(label));
  gtk_window_set_accept_focus(GTK_WINDOW(e->window), FALSE);
  gtk_window_set_focus_on_map(GTK_WINDOW(e->window), FALSE);
  return {};
}

Result<void> GtkShell::move_window(std::string_view label, PhysicalPosition pos) {
  WindowEntry* e = impl_->find(label);
  if (!e || !e->window) return fail(missing(label));
  int scale = impl_->scale(*e);
  // GTK places the frame's top-left corner (north-west gravity), in
  // logical pixels.
  gtk_window_move(GTK_WINDOW(e->window), pos.x / scale, pos.y / scale);
  return {};
}

Result<PhysicalSize> GtkShell::outer_size(std::string_view label) {
  WindowEntry* e = impl_->find(label);
  if (!e || !e->window) return fail(missing(label));
  int scale = impl_->scale(*e);
  GdkWindow* gdk = gtk_widget_get_window(e->window);
  if (gdk && gtk_widget_get_mapped(e->window)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return PhysicalSize{frame.width * scale, frame.height * scale};
  }
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(e->window), &w, &h);
  return PhysicalSize{w * scale, h * scale};
}

Result<std::uint64_t> GtkShell::native_handle(std::string_view label) {
  WindowEntry* e = impl_->find(label);
  if (!e || !e->window) return fail(missing(label));
  gtk_widget_realize(e->window);
  GdkWindow* gdk = gtk_widget_get_window(e->window);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return fail("no X11 window");
  return static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk));
}

std::optional<Monitor> GtkShell::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) return std::nullopt;
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);
  int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  return Monitor{{geometry.x * scale, geometry.y * scale},
                 {geometry.width * scale, geometry.height * scale},
                 static_cast<double>(scale)};
}

void GtkShell::on_window_event(std::string_view label, WindowEventHandler handler) {
  if (WindowEntry* e = impl_->find(label)) e->handler = std::move(handler);
}

}  // namespace selvane::shell::gtk
