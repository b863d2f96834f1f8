#pragma once
// Where the program's own pages live: selvane-app://localhost/<path>. A
// scheme of our own, so no address on the network can ever share the
// pages' origin. Pure; any thread.
#include <string>
#include <string_view>

namespace selvane::shell {

inline constexpr std::string_view kPageScheme = "selvane-app";
inline constexpr std::string_view kPageHost = "localhost";

// The address of a page of the embedded assets ("index.html" or "/index.html").
std::string page_url(std::string_view page);

// Whether a page address is one the program serves itself. Byte-exact on
// the scheme and host as the webview reports them (it lower-cases both);
// user info, ports and other hosts are foreign.
bool is_own_page_uri(std::string_view uri);

}  // namespace selvane::shell
