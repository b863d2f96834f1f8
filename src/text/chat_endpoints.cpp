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

}  // namespace

ChatEndpoints ChatEndpoints::from_environment() {
  return {base_from_env(kGroqChatBaseUrlEnv, kGroqChatDefaultBaseUrl),
          base_from_env(kOllamaBaseUrlEnv, kOllamaDefaultBaseUrl)};
}


}  // namespace selvane::text
