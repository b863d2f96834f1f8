// The ai_status body: the probe of the local chat server and the saved key.
#include "commands/ai_status.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "../support/local_http_server.h"
#include "core/app_state.h"

namespace selvane::commands {
namespace {

using selvane::testing::LocalHttpServer;
using selvane::testing::ScriptedReply;
using selvane::testing::unused_local_url;
using text::ChatEndpoints;
using namespace std::chrono_literals;

// Gives each test its own scripted server; only the second endpoint address leads to it.
class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Proxy settings inherited from the environment could divert the requests. no_proxy goes too,
    // so the proxy test cannot pass merely because of an exemption.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
      unsetenv(name);
    endpoints = {"http://127.0.0.1:1", ollama.url()};
  }

  LocalHttpServer ollama;
  ChatEndpoints endpoints;
};

TEST_F(ProbeTest, AnswersByStatus) {
  ollama.push(ScriptedReply::json(200, R"({"models":[]})"));
  // An empty 204 counts as success, so the status decides and no body is needed.
  ollama.push(ScriptedReply::text(204, ""));
  ollama.push(ScriptedReply::text(404, "no"));
  ollama.push(ScriptedReply::text(500, "no"));
  EXPECT_TRUE(probe_ollama(endpoints));
  EXPECT_TRUE(probe_ollama(endpoints));
  EXPECT_FALSE(probe_ollama(endpoints));
  EXPECT_FALSE(probe_ollama(endpoints));
  const auto requests = ollama.requests();
  // Four probes make four requests, so a failing status is not retried.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/tags");
}

TEST_F(ProbeTest, IsFalseWhenNothingAnswersWithinTheLimit) {
  ollama.push(ScriptedReply::never_answers());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(probe_ollama(endpoints));
  const auto took = std::chrono::steady_clock::now() - start;
  // The 2-second limit holds: not much longer (and the server did not answer earlier).
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 4s);

  // Here nobody is listening at all, unlike the silent server above, where the limit had to run
  // out.
  ChatEndpoints nobody = endpoints;
  nobody.ollama_base_url = unused_local_url();
  EXPECT_FALSE(probe_ollama(nobody));
}

TEST_F(ProbeTest, NeverGoesThroughTheProxy) {
  LocalHttpServer proxy;
  proxy.set_default(ScriptedReply::json(200, "{}"));
  setenv("http_proxy", proxy.url().c_str(), 1);
  ollama.push(ScriptedReply::json(200, "{}"));
  EXPECT_TRUE(probe_ollama(endpoints));
  // The proxy would answer 200 as well, so the true result proves nothing by itself; the zero
  // count does.
  EXPECT_EQ(proxy.request_count(), 0u);
  unsetenv("http_proxy");
}

TEST(AiStatus, KeyFromTheSettingsAndProbeOfTheLocalServer) {
  LocalHttpServer ollama;
  ollama.set_default(ScriptedReply::json(200, "{}"));
  const ChatEndpoints endpoints{"http://127.0.0.1:1", ollama.url()};
  Settings settings = Settings::defaults();
  // A key made only of blanks counts as none, while one with blanks around it counts as saved.
  const std::pair<const char*, bool> keys[] = {{"", false}, {" \t ", false}, {"gsk_1", true}, {" k ", true}};
  for (const auto& [key, saved] : keys) {
    settings.groq_api_key = key;
    AppState state(nullptr, "/nonexistent", nullptr, settings);
    EXPECT_EQ(ai_status(state, endpoints), (AiStatus{true, saved})) << key;
  }
  // settings still holds " k " from the last pass, so the key stays reported as saved while the
  // probe fails.
  AppState state(nullptr, "/nonexistent", nullptr, settings);
  EXPECT_EQ(ai_status(state, {"", unused_local_url()}), (AiStatus{false, true}));
}

}  // namespace
}  // namespace selvane::commands
