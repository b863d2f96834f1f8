#pragma once
// Which addresses are this machine's own. Pure; any thread.
#include <string_view>

namespace selvane::net {

// True when the URL's host is on the loopback interface ("localhost",
// 127.0.0.0/8 as a dotted quad, [::1]); such requests never go through a
// proxy.
bool is_loopback_url(std::string_view url);

}  // namespace selvane::net
