/*
 * Builds one reply from two independent checks: a GET probe of the local chat server, and a look
 * at the saved cloud key under the settings lock.
 */
#include "commands/ai_status.h"

#include <mutex>
#include <optional>

#include "core/app_state.h"
#include "core/settings.h"
#include "net/http_client.h"

namespace selvane::commands {

bool probe_ollama(const text::ChatEndpoints& endpoints, std::chrono::milliseconds time_limit) {
  net::HttpRequest request;
  request.method = "GET";
  request.url = endpoints.ollama_base_url + std::string(text::kOllamaTagsPath);
  request.total_timeout = time_limit;
  request.use_proxy = false;  // loopback must never go to http_proxy
  request.follow_redirects = false;

  std::optional<long> status;
  net::HttpStreamHandlers handlers;
  handlers.on_headers = [&](long s, long long) {
    status = s;
    return false;  // the answer is the status; the body is not read
  };
  (void)net::http_stream(request, handlers);
  // An empty status counts as no answer. 200 gives true, 404 false, and a 302, which is not
  // followed, true.
  return status && *status < 400;
}

AiStatus ai_status(AppState& state, const text::ChatEndpoints& endpoints) {
  bool key_saved;
  {
    std::lock_guard lock(state.settings_lock);
    key_saved = cloud_key_is_set(state.settings.groq_api_key);
  }
  return AiStatus{probe_ollama(endpoints), key_saved};
}

}  // namespace selvane::commands
