#pragma once
// JSON text pieces written exactly as the settings file and the
// command replies want them. Pure functions: any thread, no locks, no I/O.
#include <cstddef>
#include <string>
#include <string_view>

namespace selvane {

// A JSON string literal (with the quotation marks) for UTF-8 text:
// '"' and '\' get a backslash; 08, 09, 0A, 0C, 0D become \b \t \n \f \r;
// every other byte below 0x20 becomes \u00xx (lower-case hex); everything
// else, non-ASCII text included, is copied unchanged. A byte sequence that is
// not valid UTF-8 is written as U+FFFD, so the output is always valid JSON
// that our own reader accepts.
std::string json_quote(std::string_view utf8);

// Appends json_quote(utf8) to out.
void append_json_quoted(std::string& out, std::string_view utf8);

// The size of json_quote(utf8), without writing it.
std::size_t json_quoted_size(std::string_view utf8);


// A 32-bit float as a JSON number: the shortest digits that read back as the
// same float, "-" first when negative (negative zero included). Magnitudes
// from 1e-6 up to below 1e13 in plain notation, a whole value keeping ".0"
// (0.0, 2.0, 0.5, 0.000001); outside that range the digits with a point after
// the first (no point for one digit), "e", a sign and the exponent without
// leading zeros (1e+13, 1.5e-7). Not finite: "null".
std::string format_f32(float value);

}  // namespace selvane
