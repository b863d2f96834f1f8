// Window moves that pages start from their drag regions. The window manager
// carries a move on until the button that began it comes up; asked once that
// button is already up (a quick click, a touchpad tap), it would keep the
// pointer and every key until the person pressed Escape. So a move starts
// only while the primary button pressed on the page is still down, and from
// the place it was pressed, which keeps the spot taken under the pointer.
#include "shell/gtk/gtk_shell_impl.h"

namespace selvane::shell::gtk {
namespace {

// Before the page hears of it: the web view's own handler runs after these.
gboolean on_button(GtkWidget*, GdkEventButton* e, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  if (e->button != GDK_BUTTON_PRIMARY) return FALSE;
  if (e->type == GDK_BUTTON_PRESS)
    entry->primary_press = HeldPress{static_cast<int>(e->x_root), static_cast<int>(e->y_root)};
  else if (e->type == GDK_BUTTON_RELEASE)
    entry->primary_press.reset();
  return FALSE;
}

}  // namespace

void GtkShell::Impl::track_presses(WindowEntry& entry) {
  g_signal_connect(entry.view, "button-press-event", G_CALLBACK(on_button), &entry);
  g_signal_connect(entry.view, "button-release-event", G_CALLBACK(on_button), &entry);
}

void GtkShell::Impl::begin_move(WindowEntry& entry) {
  GdkWindow* gdk = gtk_widget_get_window(entry.window);
  if (!entry.primary_press || !gdk) return;
  // Asked of the X server, not of the events read so far: the release may
  // be waiting in the queue behind this call.
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk)));
  GdkModifierType held{};
  gdk_device_get_state(pointer, gdk, nullptr, &held);
  if (!(held & GDK_BUTTON1_MASK)) return;
  HeldPress at = *entry.primary_press;
  // The window manager takes the release from here on.
  entry.primary_press.reset();
  gtk_window_begin_move_drag(GTK_WINDOW(entry.window), GDK_BUTTON_PRIMARY, at.x_root, at.y_root,
                             gtk_get_current_event_time());
}

}  // namespace selvane::shell::gtk
