/*
 * Cuts the host out of a URL by text search alone, resolving no name, and compares it with the
 * loopback spellings.
 */
#include "net/loopback.h"

namespace selvane::net {
namespace {

// A dotted-quad literal in 127.0.0.0/8 (a name like "127.0.0.1.example" is not).
bool is_ipv4_loopback(std::string_view host) {
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  std::size_t digits = 0;
  for (const char c : host) {
    if (c == '.') {
      if (digits == 0 || digits > 3) return false;
      ++dots;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      ++digits;
    } else {
      return false;
    }
  }
  return dots == 3 && digits >= 1 && digits <= 3;
}

}  // namespace

bool is_loopback_url(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  // An IPv6 host has colons of its own, so it ends at its bracket; without a closing one, npos + 1
  // is 0 and the host is empty.
  const std::string_view host =
      rest.starts_with('[') ? rest.substr(0, rest.find(']') + 1) : rest.substr(0, rest.find(':'));
  return host == "localhost" || host == "[::1]" || is_ipv4_loopback(host);
}

}  // namespace selvane::net
