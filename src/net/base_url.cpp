/*
 * Picks a service's base address at each call, dropping trailing slashes so that a path beginning
 * with one can be appended directly.
 */
#include "net/base_url.h"

#include <cstdlib>

namespace selvane::net {

std::string base_url_from_env(std::string_view name, std::string_view fallback) {
  const char* value = std::getenv(std::string(name).c_str());
  std::string base = value && *value ? std::string(value) : std::string(fallback);
  while (base.ends_with('/')) base.pop_back();
  return base;
}

std::string groq_base_url() { return base_url_from_env(kGroqBaseUrlEnv, kGroqDefaultBaseUrl); }

}  // namespace selvane::net
