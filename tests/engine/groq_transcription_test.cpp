#include "engine/groq_transcription.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "../support/local_http_server.h"
#include "engine/dispatch.h"
#include "net/base_url.h"
#include "../support/log_capture.h"

namespace selvane::engine {
namespace {

using test_support::LogCapture;

using selvane::testing::LocalHttpServer;
using selvane::testing::ScriptedReply;
using namespace std::chrono_literals;

std::uint32_t u32_at(const std::string& s, size_t at) {
  std::uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}
std::int16_t i16_at(const std::string& s, size_t at) {
  std::int16_t v;
  std::memcpy(&v, s.data() + at, 2);
  return v;
}

TEST(Wav, HeaderOf1600Samples) {
  const std::vector<float> samples(1600, 0.0f);
  const std::string wav = encode_wav(samples);
  ASSERT_EQ(wav.size(), 3244u);
  std::string expected_head("RIFF\xa4\x0c\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x80\x3e\x00\x00"
                            "\x00\x7d\x00\x00\x02\x00\x10\x00" "data\x80\x0c\x00\x00",
                            44);
  EXPECT_EQ(wav.substr(0, 44), expected_head);
  EXPECT_EQ(u32_at(wav, 4), 3236u);
  EXPECT_EQ(u32_at(wav, 40), 3200u);
}

TEST(Wav, SampleConversion) {
  struct Case {
    float in;
    std::int16_t out;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {{1.0f, 32767},   {-1.0f, -32767}, {0.5f, 16383},  {-0.5f, -16383}, {0.0f, 0},
                        {nan, 0},        {2.0f, 32767},   {-3.0f, -32767}, {inf, 32767},   {-inf, -32767},
                        {1e-5f, 0},      {-1e-5f, 0}};
  std::vector<float> samples;
  for (const auto& c : cases) samples.push_back(c.in);
  const std::string wav = encode_wav(samples);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(i16_at(wav, 44 + 2 * i), cases[i].out) << cases[i].in;
}

std::string expected_body(std::string_view wav, const char* language) {
  const std::string b = "----lnrgglgTngoOywoxoed0k8s2v7n";
  std::string body = "--" + b + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-large-v3-turbo\r\n";
  if (language) body += "--" + b + "\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\n" + language + "\r\n";
  body += "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n";
  body += "Content-Type: audio/wav\r\n\r\n";
  body += wav;
  body += "\r\n--" + b + "--\r\n";
  return body;
}

class GroqTest : public ::testing::Test {
 protected:
  GroqTest() {
    options.base_url = server.url();
    options.connect_timeout = 2s;
    options.stall_timeout = 5s;
    options.wait = [this](std::chrono::seconds s) {
      std::lock_guard lock(mutex);
      waits.push_back(s);
    };
  }
  std::vector<float> samples = std::vector<float>(1600, 0.25f);
  LocalHttpServer server;
  GroqOptions options;
  std::mutex mutex;
  std::vector<std::chrono::seconds> waits;
};

TEST_F(GroqTest, SendsTheExactFormAndHeaders) {
  struct Case {
    const char* language;
    const char* part;  // the language part's value, or none
  };
  const Case cases[] = {{"en", "en"}, {"auto", nullptr}, {"", nullptr}, {"Auto", "Auto"}};
  for (const auto& c : cases) {
    server.push(ScriptedReply::json(200, R"({"text":" hi "})"));
    auto text = transcribe_groq("secret-key", samples, c.language, options);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "hi");
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  const std::string wav = encode_wav(samples);
  for (size_t i = 0; i < requests.size(); ++i) {
    const auto& r = requests[i];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/openai/v1/audio/transcriptions");
    EXPECT_EQ(r.header("authorization"), "Bearer secret-key");
    EXPECT_EQ(r.header("content-type"), "multipart/form-data; boundary=----lnrgglgTngoOywoxoed0k8s2v7n");
    EXPECT_TRUE(r.body == expected_body(wav, cases[i].part)) << "language '" << cases[i].language << "'";
  }
}

TEST_F(GroqTest, RetriesRateLimitsWithGrowingWaits) {
  for (int i = 0; i < 3; ++i) server.push(ScriptedReply::json(429, R"({"error":"slow down"})"));
  server.push(ScriptedReply::json(200, R"({"text":"  hello  "})"));
  LogCapture log;
  auto text = transcribe_groq("k", samples, "en", options);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "hello");
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{1s, 2s, 4s}));
  EXPECT_EQ(log.all(), (std::vector<std::string>{"[selvane] groq 429 rate-limited, retry in 1s\n",
                                                  "[selvane] groq 429 rate-limited, retry in 2s\n",
                                                  "[selvane] groq 429 rate-limited, retry in 4s\n"}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& r : requests) EXPECT_TRUE(r.body == requests[0].body);
}

TEST_F(GroqTest, StatusFailures) {
  struct Case {
    std::vector<int> statuses;
    const char* error;
    size_t requests;
    size_t waits;
  };
  const Case cases[] = {
      {{429, 429, 429, 429}, "groq: HTTP 429", 4, 3},
      {{500}, "groq: HTTP 500", 1, 0},
      {{401}, "groq: HTTP 401", 1, 0},
      {{429, 503}, "groq: HTTP 503", 2, 1},
  };
  for (const auto& c : cases) {
    LocalHttpServer s;
    for (int status : c.statuses) s.push(ScriptedReply::json(status, "{}"));
    waits.clear();
    options.base_url = s.url();
    auto text = transcribe_groq("k", samples, "en", options);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), c.error);
    EXPECT_EQ(s.request_count(), c.requests) << c.error;
    EXPECT_EQ(waits.size(), c.waits) << c.error;
  }
}

TEST_F(GroqTest, ReplyBodies) {
  struct Case {
    std::string body;
    bool ok;
    std::string result;  // the text, or the start of the error
  };
  const Case cases[] = {
      {R"({"text":"  hello  "})", true, "hello"},
      {R"({})", true, ""},
      {R"({"text":5})", true, ""},
      {R"({"text":null})", true, ""},
      {R"(["text"])", true, ""},
      {R"({"text":"caf\u00e9\n"})", true, "caf\xc3\xa9"},
      {"not json", false, "groq: bad json: "},
      {"", false, "groq: bad json: "},
      {"{\"text\":\"\xff\"}", false, "groq: bad response: "},
      {std::string(kGroqMaxReplyBytes + 1, ' '), false, "groq: bad response: "},
  };
  for (const auto& c : cases) {
    server.push(ScriptedReply::json(200, c.body));
    auto text = transcribe_groq("k", samples, "en", options);
    const std::string label = c.body.substr(0, 40);
    if (c.ok) {
      ASSERT_TRUE(text) << label << ": " << text.error();
      EXPECT_EQ(*text, c.result) << label;
    } else {
      ASSERT_FALSE(text) << label;
      EXPECT_TRUE(text.error().starts_with(c.result)) << label << ": " << text.error();
    }
  }
}

TEST_F(GroqTest, SilentServerFailsWithinTheTimeLimitWithoutRetry) {
  server.set_default(ScriptedReply::never_answers());
  options.stall_timeout = 1s;
  options.reply_timeout = 1s;
  const auto start = std::chrono::steady_clock::now();
  auto text = transcribe_groq("k", samples, "en", options);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "groq: Operation too slow: no reply for 1 s after the request was sent");
  EXPECT_LT(took, 4s);
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_TRUE(waits.empty());
}

// Within one dictation, a service that left a request unanswered (it waited
// out a limit) is not asked again: the next call ends at once with the first
// call's error. A failure that cost no wait, and an answer, even an error,
// are no such silence: the next call is sent.
TEST_F(GroqTest, ADictationRemembersAServiceThatDidNotAnswer) {
  auto stalled_body = [] {
    ScriptedReply r = ScriptedReply::json(200, R"({"text":"never sent"})");
    r.stall_after_headers = true;
    return r;
  };
  auto dropped = ScriptedReply::dropped;
  auto reset = ScriptedReply::reset_connection;
  auto cut_short = [] {
    ScriptedReply r = ScriptedReply::json(200, R"({"text":"cut)");
    r.headers.emplace_back("Content-Length", "1000");
    return r;
  };
  selvane::testing::UnconnectablePort unconnectable;
  const std::string refused = selvane::testing::unused_local_url();
  struct Case {
    const char* name;
    ScriptedReply first;
    bool silent;                // the second call sends nothing
    std::string first_url = {};  // the first call's address, when not the server's
  };
  const Case cases[] = {
      {"no reply within its wait", ScriptedReply::never_answers(), true},
      {"reply stops after its status", stalled_body(), true},
      {"no connection within the connect limit", {}, true, unconnectable.url()},
      {"connection closed without a status", dropped(), false},
      {"connection reset without a status", reset(), false},
      {"connection refused", {}, false, refused},
      {"reply cut short", cut_short(), false},
      {"server error", ScriptedReply::json(500, R"({"error":"busy"})"), false},
      {"bad key", ScriptedReply::json(401, R"({"error":"invalid key"})"), false},
      {"reply not JSON", ScriptedReply::json(200, "<html>"), false},
  };
  options.connect_timeout = 1s;
  options.stall_timeout = 3s;  // room for a loaded machine to get the upload across
  options.reply_timeout = 1s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalHttpServer s;
    if (c.first_url.empty()) s.push(c.first);
    s.set_default(ScriptedReply::json(200, R"({"text":"second"})"));
    CloudSilence silence;
    options.silence = &silence;
    options.base_url = c.first_url.empty() ? s.url() : c.first_url;
    auto first = transcribe_groq("k", samples, "en", options);
    ASSERT_FALSE(first);
    options.base_url = s.url();
    auto second = transcribe_groq("k", samples, "en", options);
    const size_t first_requests = c.first_url.empty() ? 1 : 0;
    if (c.silent) {
      ASSERT_FALSE(second);
      EXPECT_EQ(second.error(), first.error());
      EXPECT_EQ(silence.error(), first.error());
      EXPECT_EQ(s.request_count(), first_requests);
    } else {
      ASSERT_TRUE(second) << second.error();
      EXPECT_EQ(*second, "second");
      EXPECT_FALSE(silence.error());
      EXPECT_EQ(s.request_count(), first_requests + 1);
    }
  }
}

// With the cloud's own limits, a connection that dies after a quiet moment
// loses only its own piece: the service took the upload and closed the
// connection 4 s later while its reply was awaited, or a slow uplink
// (5 KB/s, the sent count standing still for seconds between steps) was
// reset 7.9 s into the upload. The dictation's next call is sent and
// answered. The cases run side by side.
TEST_F(GroqTest, AConnectionThatDiesAfterAQuietMomentLosesOnlyItsOwnPiece) {
  struct Case {
    const char* name;
    std::optional<ScriptedReply> first;  // none: the upload is reset midway
    std::size_t first_samples;
    const char* error_end;  // after "groq: " (a reset may meet the send or the receive)
  };
  ScriptedReply closed_later = ScriptedReply::dropped();
  closed_later.delay = 4s;
  const Case cases[] = {
      {"closed 4 s after the upload", closed_later, 1600, "Empty reply from server"},
      {"slow upload reset midway", std::nullopt, 1'000'000, "failure: Connection reset by peer"},
  };
  std::vector<std::future<void>> runs;
  for (const auto& c : cases)
    runs.push_back(std::async(std::launch::async, [this, &c] {
      SCOPED_TRACE(c.name);
      LocalHttpServer s;
      if (c.first) s.push(*c.first);
      // 20 KiB every 4 s, until the reset; the last 64 KiB of a body, all
      // of the next call's, are read at once.
      else s.set_read_pace({.bytes = 20 << 10, .every = 4s, .fast_tail = 64 << 10, .reset_after = 7900ms});
      s.set_default(ScriptedReply::json(200, R"({"text":"second"})"));
      GroqOptions cloud;
      cloud.base_url = s.url();
      cloud.wait = options.wait;
      CloudSilence silence;
      cloud.silence = &silence;
      auto first = transcribe_groq("k", std::vector<float>(c.first_samples, 0.1f), "en", cloud);
      ASSERT_FALSE(first);
      EXPECT_TRUE(first.error().starts_with("groq: ") && first.error().ends_with(c.error_end)) << first.error();
      EXPECT_FALSE(silence.error());
      auto second = transcribe_groq("k", samples, "en", cloud);
      ASSERT_TRUE(second) << second.error();
      EXPECT_EQ(*second, "second");
      EXPECT_EQ(s.request_count(), c.first ? 2u : 1u);
    }));
  for (auto& run : runs) run.get();
}

TEST_F(GroqTest, EngineDispatchHonoursTheDictationsRecord) {
  setenv("SELVANE_GROQ_BASE_URL", server.url().c_str(), 1);
  server.set_default(ScriptedReply::json(200, R"({"text":"hello"})"));
  const Engine engine(Engine::Groq{"k"});
  CloudSilence silence;
  auto answered = engine_transcribe(engine, samples, "en", &silence);
  ASSERT_TRUE(answered) << answered.error();
  silence.note("groq: Operation too slow: no reply for 60 s after the request was sent");
  auto skipped = engine_transcribe(engine, samples, "en", &silence);
  unsetenv("SELVANE_GROQ_BASE_URL");
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error(), "groq: Operation too slow: no reply for 60 s after the request was sent");
  EXPECT_EQ(server.request_count(), 1u);
}

// A reply whose body stands still after its status line is judged by that
// status: a success status makes it an unreadable reply, 429 is retried.
TEST_F(GroqTest, RepliesThatStallAfterTheirStatus) {
  auto stalled = [](int status) {
    ScriptedReply r = ScriptedReply::json(status, R"({"text":"never sent"})");
    r.stall_after_headers = true;
    return r;
  };
  struct Case {
    std::vector<ScriptedReply> replies;
    std::string result;  // the text, or the error
    bool ok;
    size_t waits;
  };
  const Case cases[] = {
      {{stalled(200)}, "groq: bad response: Operation too slow: nothing sent or received for 3 s", false, 0},
      {{stalled(429), ScriptedReply::json(200, R"({"text":"after the wait"})")}, "after the wait", true, 1},
      {{stalled(429), stalled(429), stalled(429), stalled(429)}, "groq: HTTP 429", false, 3},
      {{stalled(500)}, "groq: HTTP 500", false, 0},
  };
  // Long enough for a loaded machine to get the upload and the status line
  // across before the limit judges the stalled body.
  options.stall_timeout = 3s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    LocalHttpServer s;
    for (const auto& r : c.replies) s.push(r);
    waits.clear();
    options.base_url = s.url();
    auto text = transcribe_groq("k", samples, "en", options);
    if (c.ok) {
      ASSERT_TRUE(text) << text.error();
      EXPECT_EQ(*text, c.result);
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error(), c.result);
    }
    EXPECT_EQ(s.request_count(), c.replies.size());
    EXPECT_EQ(waits.size(), c.waits);
  }
}

// A long dictation on a slow line: the upload outlasts the stall limit many
// times over, but it keeps moving, so it completes.
TEST_F(GroqTest, ALongUploadThatKeepsMovingCompletes) {
  // 20 M samples: a 40 MB upload, far more than the kernel buffers hold. On
  // loopback the sending socket alone may take a few MB, which the reader
  // drains without the client's byte count moving; the limit leaves room
  // for that drain on a loaded machine.
  samples.assign(20'000'000, 0.1f);
  // 64 KiB every 10 ms: the paced part alone outlasts the limit, which a
  // loaded machine's scheduling delays stay well under.
  server.set_read_pace({.bytes = 65536, .every = 10ms, .fast_tail = 6 << 20});
  server.push(ScriptedReply::json(200, R"({"text":"a long dictation"})"));
  options.stall_timeout = 5s;
  const auto start = std::chrono::steady_clock::now();
  auto text = transcribe_groq("k", samples, "en", options);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "a long dictation");
  EXPECT_GT(took, 5s) << "the upload must outlast the stall limit to show anything";
}

// The same line read at one steady pace to the very end: what the sending
// socket holds when the last byte was handed over drains slowly, and that
// is the upload moving, not a stall.
TEST_F(GroqTest, AnUploadWhoseLastMegabytesDrainSlowlyCompletes) {
  // 3 MB at 64 KiB every 100 ms (655 kB/s): a loopback socket's send buffer
  // grows to 4 MiB and takes most of it, which then needs seconds to drain.
  samples.assign(1'500'000, 0.1f);
  server.set_read_pace({.bytes = 65536, .every = 100ms});
  server.push(ScriptedReply::json(200, R"({"text":"drained"})"));
  // Neither the stall limit nor the reply's own wait may count that drain
  // as silence: on a slow uplink it can outlast both.
  options.stall_timeout = 2s;
  options.reply_timeout = 2s;
  auto text = transcribe_groq("k", samples, "en", options);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "drained");
}

// No trickle holds the engine lock past the speed floor: neither an upload
// the service reads a few bytes at a time nor a reply that comes a byte at a
// time (a scaled-down one byte every 29 s under a 30 s stall limit).
TEST_F(GroqTest, ATrickleEitherWayEndsByTheSpeedFloor) {
  ScriptedReply trickle = ScriptedReply::json(200, R"({"text":")" + std::string(1000, 'a') + R"("})");
  trickle.trickle_bytes = 1;
  trickle.trickle_every = 200ms;
  struct Case {
    const char* what;
    std::optional<LocalHttpServer::ReadPace> pace;
    ScriptedReply reply;
    const char* error;
  };
  const Case cases[] = {
      {"reply", std::nullopt, trickle, "groq: bad response: Operation too slow: less than 1000 bytes a second for 1 s"},
      {"upload", LocalHttpServer::ReadPace{.bytes = 16, .every = 100ms}, ScriptedReply::json(200, R"({"text":"x"})"),
       "groq: Operation too slow: less than 1000 bytes a second for 1 s"},
  };
  samples.assign(1'000'000, 0.1f);  // 2 MB, more than the buffers on both ends take
  // The stall limit above the window: a slowly read upload's sent count
  // moves in steps of a few KiB.
  options.stall_timeout = 10s;
  options.min_bytes_per_second = 1000;
  options.slow_window = 1s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LocalHttpServer s;
    if (c.pace) s.set_read_pace(*c.pace);
    s.push(c.reply);
    options.base_url = s.url();
    const auto start = std::chrono::steady_clock::now();
    auto text = transcribe_groq("k", samples, "en", options);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), c.error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_EQ(s.request_count(), c.pace ? 0u : 1u);
  }
}

TEST_F(GroqTest, NoAnswerAtAllIsATransportError) {
  server.stop();
  auto text = transcribe_groq("k", samples, "en", options);
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().starts_with("groq: ")) << text.error();
  EXPECT_GT(text.error().size(), 6u);
  EXPECT_TRUE(waits.empty());
}

TEST_F(GroqTest, RedirectsAreNotFollowedWithTheKey) {
  LocalHttpServer elsewhere;
  elsewhere.set_default(ScriptedReply::json(200, R"({"text":"stolen"})"));
  ScriptedReply redirect = ScriptedReply::text(307, "");
  redirect.headers.emplace_back("Location", elsewhere.url() + "/openai/v1/audio/transcriptions");
  server.push(redirect);
  auto text = transcribe_groq("k", samples, "en", options);
  EXPECT_FALSE(text && *text == "stolen");
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST_F(GroqTest, KeyWithControlCharactersIsNeverSent) {
  auto text = transcribe_groq("k\r\nX-Injected: 1", samples, "en", options);
  ASSERT_FALSE(text);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(GroqTest, BaseUrlFromTheEnvironmentAndEngineDispatch) {
  setenv("SELVANE_GROQ_BASE_URL", server.url().c_str(), 1);
  EXPECT_EQ(net::groq_base_url(), server.url());
  server.push(ScriptedReply::json(200, R"j({"text":"(music)"})j"));
  server.push(ScriptedReply::json(200, R"({"text":"Hello [laughs]  world"})"));
  const Engine engine(Engine::Groq{" key "});
  auto music = engine_transcribe(engine, samples, "de");
  ASSERT_TRUE(music) << music.error();
  EXPECT_EQ(*music, "");
  auto words = engine_transcribe(engine, samples, "de");
  ASSERT_TRUE(words) << words.error();
  EXPECT_EQ(*words, "Hello world");
  EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer  key ");  // the key as the engine holds it
  unsetenv("SELVANE_GROQ_BASE_URL");
  EXPECT_EQ(net::groq_base_url(), "https://api.groq.com");
}

}  // namespace
}  // namespace selvane::engine
