// A cloud service that takes the upload and never answers, met by a toggle
// recording that closes a segment during a pause and then stops: the real
// HTTP client against a silent server on 127.0.0.1, with the reply's wait
// cut to a second so the test runs quickly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "../support/local_http_server.h"
#include "paused_dictation.h"
#include "engine/groq_transcription.h"

namespace selvane::dictation {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using selvane::testing::LocalHttpServer;
using selvane::testing::ScriptedReply;

class SilentCloud : public ::testing::Test {
 protected:
  void SetUp() override {
    server.set_default(ScriptedReply::never_answers());
    url = server.url();
    rig.load_engine(true);
    // transcribe_with_engine with the cloud limits in `limits`.
    rig.sv.transcribe = [this](const Engine& e, std::span<const float> s, std::string_view language,
                               engine::CloudSilence& silence) {
      engine::GroqOptions options;
      {
        std::lock_guard lock(url_mutex);
        options = limits;
        options.base_url = !first_url.empty() ? std::exchange(first_url, {}) : url;
      }
      options.silence = &silence;
      return engine::transcribe_groq(std::get<Engine::Groq>(e.kind()).key, s, language, options);
    };
  }

  void dictate() { dictate_with_a_pause(rig); }

  LocalHttpServer server;
  Rig rig;
  std::mutex url_mutex;
  std::string url;        // where the requests go
  std::string first_url;  // where the next one goes instead, once
  // The cloud's limits, cut short unless a test puts the real ones back.
  engine::GroqOptions limits = [] {
    engine::GroqOptions o;
    o.connect_timeout = 5s;
    o.stall_timeout = 5s;
    o.reply_timeout = 1s;
    return o;
  }();
};

TEST_F(SilentCloud, OneUnansweredRequestEndsTheDictationAndTheNextRecordingAsksAgain) {
  const std::string error = "groq: Operation too slow: no reply for 1 s after the request was sent";

  dictate();
  const auto commands = rig.capture.commands();
  ASSERT_EQ(std::count(commands.begin(), commands.end(), "TakeSegment"), 1);
  // The segment's request waited out its limit; the stop's remainder, due to
  // the same silent server, did not wait again.
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(rig.states().back(), state_json("error", error));
  EXPECT_TRUE(rig.logs.has("error: " + error));
  EXPECT_FALSE(rig.state.busy);
  EXPECT_TRUE(rig.paster.pasted().empty());

  // The server may be back: a new recording asks it again.
  dictate();
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(rig.states().back(), state_json("error", error));
}

// A failure that cost no wait (a connection refused, reset or closed at
// once) or an answer that is an error fails only its own piece: the
// remainder is still sent and its text pasted.
TEST_F(SilentCloud, AFailureThatCostNoWaitFailsOnlyItsOwnPiece) {
  auto dropped = ScriptedReply::dropped;
  auto reset = ScriptedReply::reset_connection;
  struct Case {
    const char* name;
    std::optional<ScriptedReply> first;  // none: the segment's request is refused
  };
  const Case cases[] = {
      {"error answer", ScriptedReply::json(500, R"({"error":"busy"})")},
      {"connection closed at once", dropped()},
      {"connection reset", reset()},
      {"connection refused", std::nullopt},
  };
  size_t pastes = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalHttpServer s;
    s.set_default(ScriptedReply::json(200, R"({"text":"still here"})"));
    {
      std::lock_guard lock(url_mutex);
      url = s.url();
      if (c.first) s.push(*c.first);
      else first_url = selvane::testing::unused_local_url();
    }
    dictate();
    EXPECT_EQ(s.request_count(), c.first ? 2u : 1u);
    const auto pasted = rig.paster.pasted();
    ASSERT_EQ(pasted.size(), ++pastes);
    EXPECT_EQ(pasted.back(), "Still here");
    EXPECT_EQ(rig.states().back(), state_json("idle", "typed ✓"));
    EXPECT_FALSE(rig.state.busy);
  }
}

// A connection that dies after a quiet moment, once the service had the
// upload, loses only its own piece, with the cloud's own limits: the first
// segment's connection is closed or reset 4 s after its upload, and the
// recording's later pieces are still sent and their text pasted.
TEST_F(SilentCloud, AConnectionThatDiesAfterAQuietMomentLosesOnlyItsOwnPiece) {
  {
    std::lock_guard lock(url_mutex);
    limits = engine::GroqOptions{};
  }
  struct Case {
    const char* name;
    ScriptedReply first;
  };
  auto later = [](ScriptedReply r) {
    r.delay = 4s;
    return r;
  };
  const Case cases[] = {
      {"closed 4 s after the upload", later(ScriptedReply::dropped())},
      {"reset 4 s after the upload", later(ScriptedReply::reset_connection())},
  };
  size_t pastes = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalHttpServer s;
    s.push(c.first);
    s.push(ScriptedReply::json(200, R"({"text":"second piece"})"));
    s.push(ScriptedReply::json(200, R"({"text":"the rest"})"));
    {
      std::lock_guard lock(url_mutex);
      url = s.url();
    }
    dictate_with_pauses(rig, 2);
    const auto commands = rig.capture.commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "TakeSegment"), 2 * (pastes + 1));
    EXPECT_EQ(s.request_count(), 3u);
    const auto pasted = rig.paster.pasted();
    ASSERT_EQ(pasted.size(), ++pastes);
    EXPECT_EQ(pasted.back(), "Second piece the rest");
    EXPECT_EQ(rig.states().back(), state_json("idle", "typed ✓"));
    EXPECT_FALSE(rig.state.busy);
  }
}

}  // namespace
}  // namespace selvane::dictation
