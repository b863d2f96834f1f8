/*
 * Checks the prompt texts, request building and reply cleaning of the rewrite step as plain
 * functions, then runs rewrite_text end to end against two local HTTP servers that stand in for
 * the cloud and the local chat service. An end-to-end test first scripts a reply on one server,
 * then calls rewrite_text, and last compares the result and the requests that the servers
 * recorded. Both servers sit in the fixture, so a test can also show that the other one received
 * nothing. Proxy and base address variables belong to the whole process, which is why tests that
 * set them also clear them.
 */
#include "text/rewrite.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "../support/local_http_server.h"

namespace selvane::text {
namespace {

using selvane::testing::LocalHttpServer;
using selvane::testing::ScriptedReply;
using selvane::testing::unused_local_url;
using namespace std::chrono_literals;

// Written out here instead of being read from style_prompt, so that the fallback for unknown
// styles is compared with a fixed text.
constexpr std::string_view kDefaultText =
    "Lightly clean up the text: fix grammar and flow while keeping the speaker's wording as much as "
    "possible.";

TEST(RewritePrompts, TextsHaveTheirExactLengths) {
  // Sizes are in bytes, not characters, so any edit of a prompt has to change its number here too.
  EXPECT_EQ(kBasePrompt.size(), 225u);
  const std::pair<const char*, std::size_t> styles[] = {
      {"default", 104}, {"email", 292}, {"chat", 117}, {"code", 91}, {"ticket", 88}, {"document", 113}};
  for (const auto& [style, bytes] : styles) EXPECT_EQ(style_prompt(style).size(), bytes) << style;
  // The dash is spelled as its three UTF-8 bytes; replacing it with an ASCII hyphen in the prompt
  // would fail here.
  EXPECT_NE(style_prompt("email").find("content \xE2\x80\x94 no greeting"), std::string_view::npos);
  // Names outside the list, compared exactly, take the default text.
  for (const char* other : {"Email", " email", "", "formal"}) EXPECT_EQ(style_prompt(other), kDefaultText);
}

TEST(RewritePrompts, SystemPromptAndUserMessage) {
  // The instruction comes last and gets its full stop from system_prompt: "a bullet list" ends up
  // as "a bullet list."
  EXPECT_EQ(system_prompt("default", "a bullet list"),
            std::string(kBasePrompt) + " " + std::string(kDefaultText) +
                " Additional instruction from the speaker, which takes precedence: a bullet list.");
  // Without an instruction the prompt stops right after the style text, with no trailing space.
  EXPECT_EQ(system_prompt("code", std::nullopt), std::string(kBasePrompt) + " " + std::string(style_prompt("code")));
  EXPECT_EQ(user_message("Hi there"),
            "Rewrite the dictation between the markers. Output only the rewritten text.\n<dictation>\nHi "
            "there\n</dictation>");
}

TEST(AcceptReplyText, MarkersLengthAndBlankReplies) {
  EXPECT_EQ(accept_reply_text("<dictation>Hello</dictation>", 5).value(), "Hello");
  // Markers go wherever they stand, even between "a" and "b". What remains is "\n\n ab \n\n", so
  // the trim must follow the removal to give "ab".
  EXPECT_EQ(accept_reply_text("\n<dictation>\n a<dictation>b \n</dictation>\n", 5).value(), "ab");
  // Markers are exact and case-sensitive.
  EXPECT_EQ(accept_reply_text("<DICTATION>x", 5).value(), "<DICTATION>x");
  // The last two are not blank as received; they only become so once their markers are removed.
  for (const char* blank : {"", "   ", "<dictation></dictation>", " <dictation>\n</dictation> "}) {
    EXPECT_EQ(accept_reply_text(blank, 5).error(), "formatter returned implausible output") << blank;
  }
  // For a 10-byte text: 4 × 10 + 200 = 240 bytes at most.
  EXPECT_TRUE(accept_reply_text(std::string(240, 'a'), 10));
  EXPECT_EQ(accept_reply_text(std::string(241, 'a'), 10).error(), "formatter returned implausible output");
  // The raw reply has 2 + 240 + 3 = 245 bytes, yet passes: the limit of 240 applies after
  // trimming, and the trim knows U+3000, which takes three bytes.
  EXPECT_TRUE(accept_reply_text("  " + std::string(240, 'a') + "\xE3\x80\x80", 10));
}

TEST(BuildRewriteRequest, TimeLimitProxyAndNoKey) {
  RewriteOptions options;
  // The cloud address comes first, the local one second.
  options.endpoints = {"https://api.example.test", "http://127.0.0.1:11434"};
  // The fields are provider, model, key, style, instruction and dictated text, in this order. The
  // empty key is fine for the local service.
  const auto local = build_rewrite_request({"ollama", "m", "", "default", std::nullopt, "t"}, options);
  ASSERT_TRUE(local);
  // The options leave time_limit alone, so 12 seconds is the default for both providers.
  EXPECT_EQ(local->total_timeout, 12s);
  EXPECT_EQ(local->url, "http://127.0.0.1:11434/api/chat");
  EXPECT_FALSE(local->use_proxy);
  const auto cloud = build_rewrite_request({"groq", "m", "k", "default", std::nullopt, "t"}, options);
  ASSERT_TRUE(cloud);
  EXPECT_EQ(cloud->total_timeout, 12s);
  EXPECT_EQ(cloud->url, "https://api.example.test/openai/v1/chat/completions");
  EXPECT_TRUE(cloud->use_proxy);
  // With redirects off, a 3xx answer cannot carry the key and the dictated text on to another
  // address.
  EXPECT_FALSE(cloud->follow_redirects);

  // The last key is a tab and a no-break space, so blank means Unicode white space and not just
  // ASCII.
  for (const char* blank : {"", "   ", "\t\xC2\xA0"}) {
    EXPECT_EQ(build_rewrite_request({"groq", "m", blank, "default", std::nullopt, "t"}, options).error(),
              "groq provider selected but no API key saved");
  }
  // A CR LF inside the key would end the Authorization line and begin another header, so building
  // the request fails, with a different error from that for a blank key.
  EXPECT_EQ(build_rewrite_request({"groq", "m", "k\r\nX-Evil: 1", "default", std::nullopt, "t"}, options).error(),
            "groq chat: API key holds control characters");
}

// GoogleTest builds a new fixture object for each test, so reply queues and request counts start
// empty. The servers are members and thus already exist when SetUp asks for their addresses.
class RewriteServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy or an exception list inherited from the shell could reroute requests and change the
    // counts, so both spellings of each name are cleared.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
      unsetenv(name);
    options.endpoints = {groq.url(), ollama.url()};
  }

  // The content is pasted in as raw JSON, so a string must bring its own quotes. That also allows
  // a value of the wrong type: "5" gives "content":5.
  static std::string groq_reply(std::string_view content_json) {
    return R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":)" +
           std::string(content_json) + "}}]}";
  }

  LocalHttpServer groq;
  LocalHttpServer ollama;
  RewriteOptions options;
};

TEST_F(RewriteServerTest, CloudRequestIsExactAndReplyIsCleaned) {
  // Inside the raw string each \n is a JSON escape of two characters; it becomes a line break only
  // when the reply is parsed.
  groq.push(ScriptedReply::json(200, groq_reply(R"("<dictation>\nDear Ana,\nSee you.\n</dictation>")")));
  // The model given here does not reach the wire: the expected body names the fixed cloud model
  // instead.
  const auto got = rewrite_text({"groq", "ignored", "gsk_123", "email", "shorter", "dear ana see you"}, options);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, "Dear Ana,\nSee you.");

  const auto requests = groq.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/openai/v1/chat/completions");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer gsk_123");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  // The body is compared as text, so key order counts: the keys of each object are sorted by name,
  // content before role and messages before model.
  const std::string expected =
      R"({"messages":[{"content":")" + std::string(kBasePrompt) + " " + std::string(style_prompt("email")) +
      R"( Additional instruction from the speaker, which takes precedence: shorter.","role":"system"},)"
      R"({"content":"Rewrite the dictation between the markers. Output only the rewritten text.\n<dictation>\n)"
      R"(dear ana see you\n</dictation>","role":"user"}],"model":"llama-3.1-8b-instant","temperature":0.2})";
  EXPECT_EQ(requests[0].body, expected);
  EXPECT_EQ(ollama.request_count(), 0u);
}

TEST_F(RewriteServerTest, LocalRequestIsExactWithEscapes) {
  ollama.push(ScriptedReply::json(200, R"({"model":"m","message":{"role":"assistant","content":"  Sch\u00f6n \"ok\"  "},"done":true})"));
  // Quote, backslash, tab and the control byte 0x01 must be escaped in the body, while ö, the
  // Arabic question mark and the slash go out unchanged.
  const std::string text = "sch\xC3\xB6n \"ok\" \\ tab\t\x01 \xD8\x9F/";
  const auto got = rewrite_text({"ollama", "llama3.2:3b", "", "chat", std::nullopt, text}, options);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, "Sch\xC3\xB6n \"ok\"");

  const auto requests = ollama.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/chat");
  EXPECT_EQ(requests[0].header("authorization"), std::nullopt);
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  // Here the temperature sits inside "options", unlike in the cloud body, and "stream":false asks
  // for the answer as one JSON document instead of a series of pieces.
  const std::string expected =
      R"({"keep_alive":"30m","messages":[{"content":")" + std::string(kBasePrompt) + " " +
      std::string(style_prompt("chat")) + R"(","role":"system"},)"
      R"({"content":"Rewrite the dictation between the markers. Output only the rewritten text.\n<dictation>\n)"
      "sch\xC3\xB6n \\\"ok\\\" \\\\ tab\\t\\u0001 \xD8\x9F/"
      R"(\n</dictation>","role":"user"}],"model":"llama3.2:3b","options":{"temperature":0.2},"stream":false})";
  EXPECT_EQ(requests[0].body, expected);
}

TEST_F(RewriteServerTest, ProviderOtherThanGroqExactlyUsesTheLocalServer) {
  // A default reply answers all four calls of the loop.
  ollama.set_default(ScriptedReply::json(200, R"({"message":{"content":"ok"}})"));
  // The name is neither trimmed nor case-folded: "GROQ" and "groq " both count as other providers,
  // even with a key present.
  for (const char* provider : {"GROQ", "", "ollama", "groq "}) {
    EXPECT_EQ(rewrite_text({provider, "m", "key", "default", std::nullopt, "text"}, options).value(), "ok") << provider;
  }
  EXPECT_EQ(groq.request_count(), 0u);
  EXPECT_EQ(ollama.request_count(), 4u);
}

TEST_F(RewriteServerTest, BlankKeySendsNothing) {
  EXPECT_EQ(rewrite_text({"groq", "m", "  ", "default", std::nullopt, "text"}, options).error(),
            "groq provider selected but no API key saved");
  EXPECT_EQ(groq.request_count(), 0u);
  // A missing key is an error of its own and does not fall back to the local service.
  EXPECT_EQ(ollama.request_count(), 0u);
}

struct ReplyCase {
  const char* name;
  bool cloud;
  ScriptedReply reply;
  // Only the start is compared, because the rest may hold wording from the JSON parser or the HTTP
  // library.
  std::string error_prefix;  // the error must start with this
};

TEST_F(RewriteServerTest, FailedRepliesGiveTheirErrorTexts) {
  ScriptedReply not_utf8 = ScriptedReply::json(200, "{\"message\":{\"content\":\"a\xFF\"}}");
  // Its body has 11 bytes where 100 are announced. The expected error is "bad response" and not
  // "bad json", so the short transfer is noticed before parsing.
  ScriptedReply broken = ScriptedReply::json(200, R"({"message":)");
  broken.headers.emplace_back("Content-Length", "100");
  // One byte above the limit, the smallest reply that must be refused for its size.
  ScriptedReply huge = ScriptedReply::json(200, std::string(kMaxChatReplyBytes + 1, ' '));
  // Errors of status, transfer and parsing name the provider. Valid JSON without usable text gives
  // the same unprefixed error for both providers.
  const ReplyCase cases[] = {
      {"cloud 401", true, ScriptedReply::json(401, R"({"error":"bad key"})"), "groq chat: HTTP 401"},
      {"local 500", false, ScriptedReply::text(500, "boom"), "ollama: HTTP 500"},
      {"local 404 no body", false, ScriptedReply::text(404, ""), "ollama: HTTP 404"},
      {"cloud not json", true, ScriptedReply::text(200, "<html>"), "groq chat: bad json: "},
      {"local not json", false, ScriptedReply::json(200, "{\"message\":"), "ollama: bad json: "},
      {"local not utf8", false, not_utf8, "ollama: bad response: "},
      {"local over 10 MiB", false, huge, "ollama: bad response: "},
      {"local broken off", false, broken, "ollama: bad response: "},
      {"cloud no choices", true, ScriptedReply::json(200, R"({"error":{}})"), "formatter returned implausible output"},
      {"cloud empty choices", true, ScriptedReply::json(200, R"({"choices":[]})"), "formatter returned implausible output"},
      {"cloud choices not array", true, ScriptedReply::json(200, R"({"choices":{"0":1}})"), "formatter returned implausible output"},
      {"cloud content number", true, ScriptedReply::json(200, groq_reply("5")), "formatter returned implausible output"},
      {"cloud markers only", true, ScriptedReply::json(200, groq_reply(R"("<dictation> </dictation>")")), "formatter returned implausible output"},
      {"local array body", false, ScriptedReply::json(200, "[1,2]"), "formatter returned implausible output"},
      {"local content null", false, ScriptedReply::json(200, R"({"message":{"content":null}})"), "formatter returned implausible output"},
      {"local too long", false, ScriptedReply::json(200, R"({"message":{"content":")" + std::string(205, 'x') + "\"}}"),
       "formatter returned implausible output"},
  };
  for (const auto& c : cases) {
    (c.cloud ? groq : ollama).push(c.reply);
    // The text "x" has one byte, so a reply may have 4 × 1 + 200 = 204 bytes; the 205 bytes of
    // "local too long" are just over.
    const auto got = rewrite_text({c.cloud ? "groq" : "ollama", "m", "k", "default", std::nullopt, "x"}, options);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().starts_with(c.error_prefix)) << c.name << ": " << got.error();
  }
}

TEST_F(RewriteServerTest, SlowServerGivesTheTimeLimitError) {
  ollama.push(ScriptedReply::never_answers());
  // Replaces the default of 12 seconds to keep the test short.
  options.time_limit = 300ms;
  const auto got = rewrite_text({"ollama", "m", "", "email", std::nullopt, "keep me"}, options);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("ollama: ")) << got.error();
  EXPECT_NE(got.error().find("timed out"), std::string::npos) << got.error();
}

TEST_F(RewriteServerTest, HeadersWithoutBodyRunIntoTheTimeLimit) {
  // Unlike a server that never answers, this one sends its status and headers at once. The time
  // limit must therefore cover the whole transfer, not just the wait for the first byte.
  ScriptedReply stall = ScriptedReply::json(200, "");
  stall.stall_after_headers = true;
  stall.headers.emplace_back("Content-Length", "100");
  groq.push(stall);
  options.time_limit = 300ms;
  const auto got = rewrite_text({"groq", "m", "k", "default", std::nullopt, "x"}, options);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("groq chat: ")) << got.error();
}

TEST_F(RewriteServerTest, NothingListeningIsAConnectionError) {
  options.endpoints.ollama_base_url = unused_local_url();
  const auto got = rewrite_text({"ollama", "m", "", "default", std::nullopt, "x"}, options);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("ollama: ")) << got.error();
  // Rules out "bad json" and "bad response": with no connection there is no reply to call bad.
  EXPECT_EQ(got.error().find("bad"), std::string::npos) << got.error();
}

TEST_F(RewriteServerTest, LoopbackNeverGoesThroughTheProxyButTheCloudDoes) {
  LocalHttpServer proxy;
  proxy.set_default(ScriptedReply::json(200, groq_reply(R"("via proxy")")));
  // Set for the whole process. If an assertion ends the test before the unsetenv below, SetUp of
  // the next fixture test clears it.
  setenv("http_proxy", proxy.url().c_str(), 1);
  ollama.push(ScriptedReply::json(200, R"({"message":{"content":"direct"}})"));
  EXPECT_EQ(rewrite_text({"ollama", "m", "", "default", std::nullopt, "x"}, options).value(), "direct");
  EXPECT_EQ(proxy.request_count(), 0u);

  // A cloud host that is not on this machine goes through the proxy.
  options.endpoints.groq_base_url = "http://chat.example.invalid";
  // Names under .invalid are reserved and never resolve, so this answer can only have come through
  // the proxy.
  EXPECT_EQ(rewrite_text({"groq", "m", "k", "default", std::nullopt, "x"}, options).value(), "via proxy");
  ASSERT_EQ(proxy.request_count(), 1u);
  // A client talking to an HTTP proxy sends the full address as the target, where a direct request
  // has just the path.
  EXPECT_EQ(proxy.requests()[0].target, "http://chat.example.invalid/openai/v1/chat/completions");
  unsetenv("http_proxy");
}

TEST(ChatEndpoints, EnvironmentOverridesTheCompiledInAddresses) {
  unsetenv("SELVANE_GROQ_BASE_URL");
  // Set but empty has to act like unset; otherwise requests would be built on an empty base
  // address.
  setenv("SELVANE_OLLAMA_BASE_URL", "", 1);
  auto e = ChatEndpoints::from_environment();
  EXPECT_EQ(e.groq_base_url, "https://api.groq.com");
  EXPECT_EQ(e.ollama_base_url, "http://127.0.0.1:11434");
  // The final slash is dropped, since the request paths begin with their own: keeping it would
  // give "//openai/v1/chat/completions".
  setenv("SELVANE_GROQ_BASE_URL", "http://127.0.0.1:5/", 1);
  setenv("SELVANE_OLLAMA_BASE_URL", "http://127.0.0.1:6", 1);
  e = ChatEndpoints::from_environment();
  EXPECT_EQ(e.groq_base_url, "http://127.0.0.1:5");
  EXPECT_EQ(e.ollama_base_url, "http://127.0.0.1:6");
  unsetenv("SELVANE_GROQ_BASE_URL");
  unsetenv("SELVANE_OLLAMA_BASE_URL");
}

}  // namespace
}  // namespace selvane::text
