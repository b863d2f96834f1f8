/*
 * Sends GLib's structured log messages of warning level and worse to logf as one "domain: message"
 * line, and swallows the rest along with anything printed through g_print and g_printerr.
 */
#include <glib.h>

#include <string>

#include "core/log.h"
#include "shell/gtk/gtk_shell.h"

namespace selvane::shell::gtk {
namespace {

GLogWriterOutput write_to_our_log(GLogLevelFlags level, const GLogField* fields, gsize n_fields,
                                  gpointer) {
  if (!(level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)))
    return G_LOG_WRITER_HANDLED;
  std::string domain = "glib", message;
  for (gsize i = 0; i < n_fields; ++i) {
    std::string key = fields[i].key;
    const char* value = static_cast<const char*>(fields[i].value);
    if (!value) continue;
    // A negative length marks a NUL-terminated value; otherwise the bytes need not end in NUL, so
    // exactly that many are copied.
    std::string text = fields[i].length < 0 ? std::string(value)
                                            : std::string(value, static_cast<std::size_t>(fields[i].length));
    if (key == "GLIB_DOMAIN") domain = text;
    else if (key == "MESSAGE") message = text;
  }
  logf("{}: {}", domain, message);
  return G_LOG_WRITER_HANDLED;
}

void drop_print(const gchar*) {}

}  // namespace

void route_glib_logs() {
  // GLib accepts a writer function once per process, so repeated calls must stop here.
  static bool done = false;
  if (done) return;
  done = true;
  g_log_set_writer_func(write_to_our_log, nullptr, nullptr);
  // g_print and g_printerr from libraries would write around our log.
  g_set_print_handler(drop_print);
  g_set_printerr_handler(drop_print);
}

}  // namespace selvane::shell::gtk
