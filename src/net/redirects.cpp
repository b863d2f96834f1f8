#include "net/redirects.h"

namespace selvane::net {

bool location_counts(std::string_view value) {
  for (const char c : value) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\v' && c != '\f') return true;
  }
  return false;
}

bool is_followed_redirect(long status, bool has_location) { return has_location && status >= 300 && status < 400; }

}  // namespace selvane::net
