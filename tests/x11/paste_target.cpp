// A text window to paste into. Prints "READY <window id>" once it has the
// keyboard focus, then "TEXT <content>" after every change, with "\n" for a
// line break and "\\" for a backslash. Closes on SIGTERM.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool ready_printed = false;

void print_line(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void on_changed(GtkTextBuffer* buffer, gpointer) {
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  char* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string escaped;
  for (const char* p = text; *p; ++p) {
    if (*p == '\n')
      escaped += "\\n";
    else if (*p == '\\')
      escaped += "\\\\";
    else
      escaped += *p;
  }
  g_free(text);
  print_line("TEXT " + escaped);
}

gboolean on_focus_in(GtkWidget* window, GdkEvent*, gpointer) {
  if (!ready_printed) {
    ready_printed = true;
    unsigned long xid = gdk_x11_window_get_xid(gtk_widget_get_window(window));
    print_line("READY " + std::to_string(xid));
  }
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus in tests
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "Paste target");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 200);
  GtkWidget* view = gtk_text_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "changed", G_CALLBACK(on_changed), nullptr);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  return 0;
}
