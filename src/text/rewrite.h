#pragma once
// The AI rewrite of a cleaned dictation by a chat model: Groq's cloud chat
// completions or a local Ollama server.
//
// rewrite_text blocks the calling thread (the transcription job's) for up to
// the 12-second limit of its one request; it takes no lock, keeps no state
// and never throws. The prompt and request builders are pure.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "net/http_client.h"
#include "text/chat_endpoints.h"

namespace selvane::text {

inline constexpr std::string_view kBasePrompt =
    "You rewrite dictated speech. Output ONLY the rewritten text - no preamble, no quotes, no "
    "markdown fences, no commentary. Preserve the meaning, all names, numbers, and the original "
    "language. Never add facts that were not said.";

inline constexpr std::string_view kGroqChatModel = "llama-3.1-8b-instant";
inline constexpr double kChatTemperature = 0.2;
inline constexpr std::string_view kOllamaKeepAlive = "30m";
inline constexpr std::chrono::milliseconds kChatTimeLimit{12'000};
inline constexpr std::size_t kMaxChatReplyBytes = 10 * 1024 * 1024;

// The style's text; every name other than "chat", "code", "email", "ticket"
// and "document" (compared exactly) gives the default text.
std::string_view style_prompt(std::string_view style);

// The base prompt, a space, the style text and, with an instruction, the
// sentence that gives it precedence.
std::string system_prompt(std::string_view style, std::optional<std::string_view> instruction);

// The text between the <dictation> markers, after the request line.
std::string user_message(std::string_view text);

struct RewriteArgs {
  std::string_view provider;  // "groq" selects the cloud; anything else the local server
  std::string_view model;     // the local server's model name
  std::string_view key;       // the cloud key
  std::string_view style;
  std::optional<std::string_view> instruction;
  std::string_view text;
};

struct RewriteOptions {
  ChatEndpoints endpoints = ChatEndpoints::from_environment();
  std::chrono::milliseconds time_limit = kChatTimeLimit;
};

// The one HTTP request rewrite_text sends, or its refusal before sending
// ("groq provider selected but no API key saved").
Result<net::HttpRequest> build_rewrite_request(const RewriteArgs& args, const RewriteOptions& options);

// The model's rewrite with the markers removed and trimmed, or an error text
// beginning "groq chat: " or "ollama: ", or "formatter returned implausible
// output".
Result<std::string> rewrite_text(const RewriteArgs& args, const RewriteOptions& options);
Result<std::string> rewrite_text(std::string_view provider, std::string_view model,
                                 std::string_view key, std::string_view style,
                                 std::optional<std::string_view> instruction, std::string_view text);

// Turns a reply content into the rewrite: markers removed, trimmed, and
// refused unless 1 to 4 × text bytes + 200 bytes long.
Result<std::string> accept_reply_text(std::string_view content, std::size_t text_bytes);

}  // namespace selvane::text
