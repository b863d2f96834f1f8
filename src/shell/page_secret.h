#pragma once
// The secret that ties a page's messages to the page API of its top frame:
// a fresh one for every load of a page. Any thread.
#include <string>
#include <string_view>

namespace selvane::shell {

// 32 hexadecimal digits from the kernel's random source; empty when it
// gives nothing (every message of that load is then refused).
std::string new_page_secret();

// Whether a message's secret is the load's. An empty expected secret (none
// made yet) matches nothing. Takes the same time for every text of the
// expected length.
bool page_secret_matches(std::string_view expected, std::string_view given);

}  // namespace selvane::shell
