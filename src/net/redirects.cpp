/*
 * Classifies replies from the status code and header text alone, keeping nothing between calls.
 */
#include "net/redirects.h"

namespace selvane::net {

bool location_counts(std::string_view value) {
  for (const char c : value) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\v' && c != '\f') return true;
  }
  return false;
}

long status_of_line(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  long code = 0;
  int digits = 0;
  // Reads up to three digits after the first space: "HTTP/2 200" gives 200, while "HTTP/1.1 20"
  // stops after two and gives 0.
  for (std::size_t i = space + 1; i < line.size() && digits < 3 && line[i] >= '0' && line[i] <= '9'; ++i) {
    code = code * 10 + (line[i] - '0');
    ++digits;
  }
  return digits == 3 ? code : 0;
}

bool is_interim(long status) { return status >= 100 && status < 200; }

bool is_followed_redirect(long status, bool has_location) { return has_location && status >= 300 && status < 400; }

}  // namespace selvane::net
