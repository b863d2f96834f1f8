/*
 * Packs a reply's outcome and JSON text into the marked form and returns it as a new JavaScript
 * string in the page's context.
 */
#include "shell/gtk/page_reply.h"

#include <string>

#include "shell/page_api_scripts.h"

namespace selvane::shell::gtk {

JSCValue* page_reply_value(JSCContext* js, bool ok, std::string_view json_text) {
  static std::string text;
  encode_page_reply(text, ok, json_text);
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(js, bytes);
  g_bytes_unref(bytes);
  return value;
}

}  // namespace selvane::shell::gtk
