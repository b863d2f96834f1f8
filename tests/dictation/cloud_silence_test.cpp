// A cloud service that takes the upload and never answers, met by a toggle
// recording that closes a segment during a pause and then stops: the real
// HTTP client against a silent server on 127.0.0.1, with the reply's wait
// cut to a second so the test runs quickly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <variant>

#include "../support/local_http_server.h"
#include "dictation/recording_control.h"
#include "dictation/recording_worker.h"
#include "dictation_rig.h"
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
    rig.load_engine(true);
    // transcribe_with_engine with the cloud limits cut short.
    rig.sv.transcribe = [this](const Engine& e, std::span<const float> s, std::string_view language,
                               engine::CloudSilence& silence) {
      engine::GroqOptions options;
      options.base_url = server.url();
      options.connect_timeout = 5s;
      options.stall_timeout = 5s;
      options.reply_timeout = 1s;
      options.silence = &silence;
      return engine::transcribe_groq(std::get<Engine::Groq>(e.kind()).key, s, language, options);
    };
  }

  // One toggle recording: a phrase and a pause that closes a segment, then
  // more speech and the user's stop; the stop's job runs here.
  void dictate() {
    rig.state.is_recording = true;
    rig.capture.tx->send(AudioCommand::Start{});
    rig.capture.sync();
    int tick = 0;
    rig.on_sleep = [&](std::chrono::milliseconds) {
      if (tick == 0) rig.capture.feed(concat({frames(150, kSpeech), frames(44, kQuiet)}));
      if (tick == 1) {
        rig.capture.feed(frames(100, kSpeech));
        stop_and_transcribe(rig.app);
      }
      ++tick;
    };
    run_recording_worker(rig.app, rig.sv.paste_order.begin_recording());
    rig.on_sleep = nullptr;
    rig.run_last_spawned();
  }

  LocalHttpServer server;
  Rig rig;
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

// An answer that is an error says the service is there: the remainder is
// still sent and its text pasted.
TEST_F(SilentCloud, AnErrorAnswerDoesNotStopTheNextRequest) {
  server.push(ScriptedReply::json(500, R"({"error":"busy"})"));
  server.set_default(ScriptedReply::json(200, R"({"text":"still here"})"));
  dictate();
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(rig.paster.pasted(), (std::vector<std::string>{"Still here"}));
}

}  // namespace
}  // namespace selvane::dictation
