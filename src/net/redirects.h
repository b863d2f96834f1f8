#pragma once
// Which replies libcurl follows when asked to follow redirects, so that code
// reading the header lines itself agrees with it about which reply the body
// belongs to. Pure.
#include <string_view>

namespace selvane::net {

// A Location field's value counts unless it is empty or white space only
// (libcurl passes over such a field, and takes a later one instead).
bool location_counts(std::string_view value);

// Any 3xx reply with a Location that counts is followed (300, 304, 305 and
// 306 included); every other reply is the final one.
bool is_followed_redirect(long status, bool has_location);

}  // namespace selvane::net
