#include "text/chat_endpoints.h"

#include <cstdlib>

namespace selvane::text {
namespace {

std::string base_from_env(std::string_view name, std::string_view fallback) {
  const char* value = std::getenv(std::string(name).c_str());
  std::string base = value && *value ? std::string(value) : std::string(fallback);
  while (base.ends_with('/')) base.pop_back();
  return base;
}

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

ChatEndpoints ChatEndpoints::from_environment() {
  return {base_from_env(kGroqChatBaseUrlEnv, kGroqChatDefaultBaseUrl),
          base_from_env(kOllamaBaseUrlEnv, kOllamaDefaultBaseUrl)};
}

bool is_loopback_url(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  const std::string_view host =
      rest.starts_with('[') ? rest.substr(0, rest.find(']') + 1) : rest.substr(0, rest.find(':'));
  return host == "localhost" || host == "[::1]" || is_ipv4_loopback(host);
}

}  // namespace selvane::text
