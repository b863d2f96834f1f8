/*
 * Has a chat model rewrite a dictation and turns every outcome into either a text or an error
 * message. rewrite_text builds one request with build_rewrite_request, sends it, checks the
 * transport result and the body in a fixed order, picks the content out with content_at and lets
 * accept_reply_text decide whether it is usable. The provider name selects the URL, the headers,
 * the body, the reply's shape and the error prefix. No state outlives a call, and nothing is
 * retried.
 */
#include "text/rewrite.h"

#include "core/utf8.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "net/loopback.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace selvane::text {
namespace {

using nlohmann::json;

constexpr std::string_view kDefaultStyle =
    "Lightly clean up the text: fix grammar and flow while keeping the speaker's wording as much "
    "as possible.";
constexpr std::string_view kEmailStyle =
    "Format as an email body: short clear paragraphs, professional but warm tone. STRICT: start "
    "directly with the content \u2014 no greeting line unless the dictation itself contains one; no "
    "sign-off, no name, no closing line unless dictated; never output placeholders such as [Name]. "
    "Body text only.";
constexpr std::string_view kChatStyle =
    "Format as a casual chat message: relaxed tone, contractions are fine, keep it short and "
    "natural. No formal structure.";
constexpr std::string_view kCodeStyle =
    "Format as a concise code comment: plain technical English, no code generation, no markdown.";
constexpr std::string_view kTicketStyle =
    "Format as an issue ticket: a one-line summary, then short bullet points for the details.";
constexpr std::string_view kDocumentStyle =
    "Format as clear written prose: full sentences, proper paragraphs. Add headings only if the "
    "speaker dictated them.";

constexpr std::string_view kNoKey = "groq provider selected but no API key saved";
constexpr std::string_view kImplausible = "formatter returned implausible output";

enum class Provider { Groq, Ollama };

Provider provider_of(std::string_view name) { return name == "groq" ? Provider::Groq : Provider::Ollama; }

std::string_view error_prefix(Provider p) { return p == Provider::Groq ? "groq chat: " : "ollama: "; }

// The cast to unsigned matters where char is signed: bytes from 0x80 up would turn negative, fall
// below 0x20 and count as control characters.
bool has_control_characters(std::string_view s) {
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

// Compact, keys in ascending order (nlohmann's object is sorted), shortest
// round-trip floats; text that is not UTF-8 goes out as U+FFFD.
std::string dump_compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Each inner json{...} becomes an object because its elements are pairs that begin with a string;
// json::array makes the outer list an array.
json chat_messages(const RewriteArgs& args) {
  return json::array({
      json{{"content", system_prompt(args.style, args.instruction)}, {"role", "system"}},
      json{{"content", user_message(args.text)}, {"role", "user"}},
  });
}

void remove_all(std::string& s, std::string_view what) {
  // The search resumes at the erase point, since the rest of the string has moved down to it;
  // adjacent copies are therefore all found.
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) {
    s.erase(at, what.size());
  }
}

// The string at the path, or "" when any step is missing or of another kind.
std::string content_at(const json& reply, Provider provider) {
  const json* node = &reply;
  // Once node is null it stays null, so the steps can be chained and tested once at the end.
  auto member = [&](const char* name) {
    if (!node || !node->is_object()) return node = nullptr;
    const auto it = node->find(name);
    return node = it == node->end() ? nullptr : &*it;
  };
  // The cloud reply is read at choices[0].message.content, the local one at message.content.
  if (provider == Provider::Groq) {
    member("choices");
    if (!node || !node->is_array() || node->empty()) return {};
    node = &(*node)[0];
  }
  member("message");
  member("content");
  if (!node || !node->is_string()) return {};
  return node->get<std::string>();
}

}  // namespace

std::string_view style_prompt(std::string_view style) {
  if (style == "chat") return kChatStyle;
  if (style == "code") return kCodeStyle;
  if (style == "email") return kEmailStyle;
  if (style == "ticket") return kTicketStyle;
  if (style == "document") return kDocumentStyle;
  return kDefaultStyle;
}

std::string system_prompt(std::string_view style, std::optional<std::string_view> instruction) {
  std::string prompt = fmt::format("{} {}", kBasePrompt, style_prompt(style));
  // The sentence adds its own full stop. An instruction from detect_format_command holds none of
  // ".", "!" or "?", so the stop is not doubled.
  if (instruction) {
    prompt += fmt::format(" Additional instruction from the speaker, which takes precedence: {}.",
                          *instruction);
  }
  return prompt;
}

std::string user_message(std::string_view text) {
  // The dictation is passed as an argument and not as part of the format string, so braces in it
  // are plain text to fmt.
  return fmt::format(
      "Rewrite the dictation between the markers. Output only the rewritten text.\n<dictation>\n{}\n"
      "</dictation>",
      text);
}

Result<net::HttpRequest> build_rewrite_request(const RewriteArgs& args, const RewriteOptions& options) {
  const Provider provider = provider_of(args.provider);
  net::HttpRequest request;
  request.method = "POST";
  request.total_timeout = options.time_limit;
  // Without redirects, the dictation and the key go only to the URL built below.
  request.follow_redirects = false;
  if (provider == Provider::Groq) {
    // Refused before anything is sent. Trimming serves this test alone, so a key made of blanks
    // counts as no key.
    if (trim_white_space(args.key).empty()) return fail(std::string(kNoKey));
    // A line break in the key would end the header and start another.
    if (has_control_characters(args.key)) return fail("groq chat: API key holds control characters");
    // args.model plays no part here; the cloud model is a constant.
    const json body = {{"messages", chat_messages(args)},
                       {"model", kGroqChatModel},
                       {"temperature", kChatTemperature}};
    request.url = options.endpoints.groq_base_url + std::string(kGroqChatPath);
    request.headers = {{"Authorization", "Bearer " + std::string(args.key)},
                       {"Content-Type", "application/json"}};
    request.body = dump_compact(body);
    // A cloud base URL that points at this machine skips the proxy too.
    request.use_proxy = !net::is_loopback_url(request.url);
  } else {
    // With "stream" off, Ollama answers with one JSON object, which is what the single json::parse
    // in rewrite_text needs. "keep_alive" sets how long the model stays loaded after the request,
    // sparing the next rewrite the loading time.
    const json body = {{"keep_alive", kOllamaKeepAlive},
                       {"messages", chat_messages(args)},
                       {"model", args.model},
                       {"options", {{"temperature", kChatTemperature}}},
                       {"stream", false}};
    request.url = options.endpoints.ollama_base_url + std::string(kOllamaChatPath);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = dump_compact(body);
    // The local server is on this machine: a proxy could not reach it.
    request.use_proxy = !net::is_loopback_url(request.url);
  }
  return request;
}

Result<std::string> accept_reply_text(std::string_view content, std::size_t text_bytes) {
  std::string s(content);
  remove_all(s, "<dictation>");
  remove_all(s, "</dictation>");
  const std::string_view trimmed = trim_white_space(s);
  // The size is taken after the markers and outer white space are gone. A 50-byte dictation allows
  // up to 400 bytes (4 × 50 + 200), and 401 is refused; the fixed 200 leaves very short dictations
  // room to grow.
  if (trimmed.empty() || trimmed.size() > 4 * text_bytes + 200) return fail(std::string(kImplausible));
  // trimmed is a view into the local s, so the result has to be a copy.
  return std::string(trimmed);
}

Result<std::string> rewrite_text(const RewriteArgs& args, const RewriteOptions& options) {
  try {
    const Provider provider = provider_of(args.provider);
    const std::string_view prefix = error_prefix(provider);
    auto request = build_rewrite_request(args, options);
    // Passed on unchanged: build_rewrite_request has already worded the message in full, so adding
    // the prefix here could repeat it.
    if (!request) return fail(request.error());

    const auto [status, body, too_big, sent, timed_out] = net::http_read_limited(*request, kMaxChatReplyBytes);
    (void)timed_out;  // each rewrite stands alone: how it failed changes nothing after it
    // A missing status comes first because the checks below read *status. If the transfer reported
    // no error either, a fixed text stands in for the reason.
    if (!status) return fail(fmt::format("{}{}", prefix, sent ? "no HTTP status" : sent.error()));
    // Tested before the size and transfer checks, so a server error with an oversized or broken
    // body is still reported by its status.
    if (*status >= 400) return fail(fmt::format("{}HTTP {}", prefix, *status));
    if (too_big) {
      return fail(fmt::format("{}bad response: reply larger than {} bytes", prefix, kMaxChatReplyBytes));
    }
    if (!sent) return fail(fmt::format("{}bad response: {}", prefix, sent.error()));
    // Checked ahead of the parser so that invalid bytes get this fixed message and not the
    // parser's own.
    if (!is_valid_utf8(body)) return fail(fmt::format("{}bad response: reply is not valid UTF-8", prefix));

    json reply;
    try {
      reply = json::parse(body);
    } catch (const json::exception& e) {
      return fail(fmt::format("{}bad json: {}", prefix, e.what()));
    }
    // Valid JSON without the expected content yields "", which accept_reply_text refuses as
    // implausible; such a reply is not reported as bad JSON. The size limit is measured against
    // the dictation alone, without the prompts.
    return accept_reply_text(content_at(reply, provider), args.text.size());
  } catch (const std::exception& e) {
    // Only allocation failures can get here; they must not leave the job's thread.
    return fail(fmt::format("{}{}", error_prefix(provider_of(args.provider)), e.what()));
  }
}

Result<std::string> rewrite_text(std::string_view provider, std::string_view model,
                                 std::string_view key, std::string_view style,
                                 std::optional<std::string_view> instruction, std::string_view text) {
  // RewriteOptions{} runs its default initialisers, so the endpoints are read from the environment
  // on each call.
  return rewrite_text(RewriteArgs{provider, model, key, style, instruction, text}, RewriteOptions{});
}

}  // namespace selvane::text
