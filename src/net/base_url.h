#pragma once
// Compiled-in addresses of the services the program talks to, which the
// environment may point elsewhere so that tests run against local servers.
// Any thread; reads the environment at each call.
#include <string>
#include <string_view>

namespace selvane::net {

// The Groq API, for cloud transcription and the cloud chat model.
inline constexpr std::string_view kGroqDefaultBaseUrl = "https://api.groq.com";
inline constexpr std::string_view kGroqBaseUrlEnv = "SELVANE_GROQ_BASE_URL";

// The variable `name` when set and not empty, else `fallback`; without
// trailing slashes.
std::string base_url_from_env(std::string_view name, std::string_view fallback);

// The Groq API base: $SELVANE_GROQ_BASE_URL or kGroqDefaultBaseUrl.
std::string groq_base_url();

}  // namespace selvane::net
