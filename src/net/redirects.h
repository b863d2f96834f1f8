#pragma once
// Which replies are interim and which libcurl follows when asked to follow
// redirects, so that code reading the header lines itself agrees with it
// about which reply the body belongs to. Pure.
#include <string_view>

namespace selvane::net {

// A Location field's value counts unless it is empty or white space only
// (libcurl passes over such a field, and takes a later one instead).
bool location_counts(std::string_view value);

// The status code of a status line ("HTTP/1.1 302 Found"), 0 when it has
// none that can be read.
long status_of_line(std::string_view line);

// An interim reply (1xx): another head follows it.
bool is_interim(long status);

// Any 3xx reply with a Location that counts is followed (300, 304, 305 and
// 306 included); every other reply is the final one.
bool is_followed_redirect(long status, bool has_location);

}  // namespace selvane::net
