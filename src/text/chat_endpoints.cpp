/*
 * Joins the Groq address from net with the Ollama one, keeping neither between calls.
 */
#include "text/chat_endpoints.h"

#include "net/base_url.h"

namespace selvane::text {

ChatEndpoints ChatEndpoints::from_environment() {
  return {net::groq_base_url(), net::base_url_from_env(kOllamaBaseUrlEnv, kOllamaDefaultBaseUrl)};
}

}  // namespace selvane::text
