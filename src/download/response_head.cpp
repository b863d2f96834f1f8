/*
 * Follows a reply's header lines one by one and tells when the head before the body is complete. A
 * status line clears what the previous head left, fields fill in the new one, and the blank line
 * decides, so one object serves a whole chain of redirects.
 */
#include "download/response_head.h"

#include "download/download_progress.h"
#include "net/redirects.h"

namespace selvane::download {
namespace {

// `name` must be lower case, as only the line's letters are folded. `value` is set only on a match
// and points into `line`.
bool is_field(std::string_view line, std::string_view name, std::string_view& value) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon != name.size()) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = line[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != name[i]) return false;
  }
  value = line.substr(colon + 1);
  // Optional white space around the value; the line ends in CR LF.
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return true;
}

}  // namespace

bool ResponseHead::feed(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    status_ = net::status_of_line(line);
    has_location_ = false;
    length_field_.reset();
    return false;
  }
  if (line == "\r\n" || line == "\n") {
    if (status_ < 200) return false;  // interim, or no status that can be read
    return !net::is_followed_redirect(status_, has_location_);
  }
  std::string_view value;
  if (is_field(line, "content-length", value)) {
    // Copied because `line` may not outlive the call. The first field wins: 10 followed by 20
    // stays 10.
    if (!length_field_) length_field_ = std::string(value);
  } else if (is_field(line, "location", value) && net::location_counts(value)) {
    has_location_ = true;
  }
  return false;
}

std::optional<std::uint64_t> ResponseHead::length() const {
  if (!length_field_) return std::nullopt;
  // Parsed only here, so a malformed first field still blocks later ones and gives no length.
  return content_length(std::string_view(*length_field_));
}

}  // namespace selvane::download
