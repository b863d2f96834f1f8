#pragma once
// Where the chat providers live. Compiled-in addresses that the environment
// may override so that tests run against local servers (the Groq API's in
// net/base_url.h). Any thread; reads the environment at each call.
#include <string>
#include <string_view>

namespace selvane::text {

inline constexpr std::string_view kOllamaDefaultBaseUrl = "http://127.0.0.1:11434";
inline constexpr std::string_view kOllamaBaseUrlEnv = "SELVANE_OLLAMA_BASE_URL";

inline constexpr std::string_view kGroqChatPath = "/openai/v1/chat/completions";
inline constexpr std::string_view kOllamaChatPath = "/api/chat";
inline constexpr std::string_view kOllamaTagsPath = "/api/tags";

struct ChatEndpoints {
  std::string groq_base_url;    // no trailing slash
  std::string ollama_base_url;  // no trailing slash

  // Each variable when set and not empty, else the compiled-in address.
  static ChatEndpoints from_environment();
};

}  // namespace selvane::text
