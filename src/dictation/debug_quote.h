#pragma once
// Text in its quoted, escaped debug form for log lines: enclosed in double
// quotes; double quotes, backslashes, tab, line feed and carriage return as
// \" \\ \t \n \r; NUL as \0; other control characters (C0, DEL, C1) as
// \u{hex}. Everything else, non-ASCII text included, is kept. Pure.
#include <string>
#include <string_view>

namespace selvane::dictation {

std::string debug_quote(std::string_view utf8);

}  // namespace selvane::dictation
