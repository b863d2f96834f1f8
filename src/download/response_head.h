#pragma once
// The status and announced length of the reply a download reads, taken from
// the header lines as they arrive. Interim replies (1xx) and the redirects the
// client follows (net/redirects.h) are passed over, so the head that completes
// last before the body is the one that counts. Pure; one transfer's thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace selvane::download {

class ResponseHead {
 public:
  // Takes one header line as received (status line, field or the blank line
  // that ends a head). True when it completed a head that the body follows.
  bool feed(std::string_view line);

  // The status of the last head (0 before any).
  long status() const { return status_; }
  // `content_length` of the first "content-length" field of the last head.
  std::optional<std::uint64_t> length() const;

 private:
  long status_ = 0;
  bool has_location_ = false;
  std::optional<std::string> length_field_;
};

}  // namespace selvane::download
