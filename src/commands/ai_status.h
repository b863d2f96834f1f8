#pragma once
// Whether the local chat server answers and whether a cloud key is saved,
// for the settings window.
//
// probe_ollama and ai_status block the calling thread for up to 2 seconds:
// call them off the GTK main thread. ai_status holds AppState::settings_lock
// only while it reads the key, never during the probe. Neither fails.
#include <chrono>

#include "commands/command_bodies.h"
#include "text/chat_endpoints.h"

namespace selvane {
class AppState;
}

namespace selvane::commands {

inline constexpr std::chrono::milliseconds kOllamaProbeTimeLimit{2'000};

// True when a GET of the local server's model list succeeds with a status
// below 400 within the time limit; never through a proxy.
bool probe_ollama(const text::ChatEndpoints& endpoints = text::ChatEndpoints::from_environment(),
                  std::chrono::milliseconds time_limit = kOllamaProbeTimeLimit);

// The reply of the ai_status command: whether the local server answers and
// whether a cloud key is saved (not blank).
AiStatus ai_status(AppState& state, const text::ChatEndpoints& endpoints = text::ChatEndpoints::from_environment());

}  // namespace selvane::commands
