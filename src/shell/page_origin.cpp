#include "shell/page_origin.h"

namespace selvane::shell {
namespace {
std::string origin_prefix() {
  return std::string(kPageScheme) + "://" + std::string(kPageHost) + "/";
}
}  // namespace

std::string page_url(std::string_view page) {
  if (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return origin_prefix() + std::string(page);
}

bool is_own_page_uri(std::string_view uri) { return uri.starts_with(origin_prefix()); }

}  // namespace selvane::shell
