#pragma once
// The value a page's call is answered with: the bridge's marked reply text
// (encode_page_reply) as a string of the page's JavaScript engine.
//
// Main thread only (the shell's). The marked text is written into memory
// kept from the replies before it: first touching fresh memory for a
// settings reply of megabytes costs a loaded machine far more than the copy
// itself, so the largest reply's worth stays allocated. The string is made
// from those bytes as they are, with no further copy to end them with a NUL
// (JSON text holds none).
#include <jsc/jsc.h>

#include <string_view>

namespace selvane::shell::gtk {

// A new reference; the caller unrefs it.
JSCValue* page_reply_value(JSCContext* js, bool ok, std::string_view json_text);

}  // namespace selvane::shell::gtk
