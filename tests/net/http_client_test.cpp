#include "net/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <optional>
#include <new>
#include <stdexcept>

#include "../support/local_http_server.h"

namespace selvane::net {
namespace {

using selvane::testing::LocalHttpServer;
using selvane::testing::ScriptedReply;
using namespace std::chrono_literals;

// Room for every reply these tests expect whole.
constexpr std::size_t kRoom = 1 << 20;

// Each test starts from an environment without proxy variables.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
      unsetenv(name);
  }
  LocalHttpServer server;
};

TEST_F(HttpClientTest, PostSendsBodyAndHeadersAsGivenAndReturnsReply) {
  ScriptedReply reply = ScriptedReply::json(201, R"({"ok":true})");
  reply.headers.emplace_back("X-Mixed-Case", "  value  ");
  server.push(reply);

  HttpRequest request;
  request.method = "POST";
  request.url = server.url() + "/v1/thing?q=1";
  request.headers = {{"Authorization", "Bearer k"}, {"Content-Type", "application/octet-stream"}};
  request.body = std::string("a\0b\r\n", 5) + std::string(5000, 'x');  // binary, larger than curl's Expect threshold
  request.use_proxy = false;

  auto response = http_send(request, kRoom);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, R"({"ok":true})");
  auto find = [&](std::string_view name) -> std::string {
    for (const auto& [k, v] : response->headers)
      if (k == name) return v;
    return "<missing>";
  };
  EXPECT_EQ(find("x-mixed-case"), "value");
  EXPECT_EQ(find("content-type"), "application/json");

  auto got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/v1/thing?q=1");
  EXPECT_EQ(got[0].body, request.body);
  EXPECT_EQ(got[0].header("authorization"), "Bearer k");
  EXPECT_EQ(got[0].header("content-type"), "application/octet-stream");
  EXPECT_EQ(got[0].header("expect"), std::nullopt);
  EXPECT_EQ(got[0].header("content-length"), std::to_string(request.body.size()));
  // Headers go out in the order given.
  EXPECT_LT(got[0].raw.find("Authorization:"), got[0].raw.find("Content-Type:"));
}

TEST_F(HttpClientTest, AnyStatusIsASuccessForTheCallerToJudge) {
  for (int status : {200, 204, 302, 404, 429, 500}) {
    ScriptedReply reply = ScriptedReply::text(status, status == 204 ? "" : "b");
    if (status == 302) reply.headers.emplace_back("Location", "http://127.0.0.1:1/elsewhere");
    server.push(reply);
    HttpRequest request;
    request.url = server.url() + "/";
    auto response = http_send(request, kRoom);
    ASSERT_TRUE(response) << status << ": " << response.error();
    EXPECT_EQ(response->status, status);
  }
}

TEST_F(HttpClientTest, RedirectToPlainHttpIsRefusedWhenFollowing) {
  ScriptedReply reply = ScriptedReply::text(302, "");
  reply.headers.emplace_back("Location", server.url() + "/second");
  server.push(reply);
  HttpRequest request;
  request.url = server.url() + "/first";
  request.follow_redirects = true;
  auto response = http_send(request, kRoom);
  ASSERT_FALSE(response);
  EXPECT_FALSE(response.error().empty());
  EXPECT_EQ(server.request_count(), 1u);  // never went to /second
}

TEST_F(HttpClientTest, TransportFailuresCarryLibcurlText) {
  // Refused: a port nobody listens on (the server's, once stopped).
  const std::string dead = server.url();
  server.stop();
  HttpRequest request;
  request.url = dead + "/";
  request.connect_timeout = 2s;
  auto response = http_send(request, kRoom);
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find("onnect"), std::string::npos) << response.error();
}

TEST_F(HttpClientTest, SilentServerFailsWithinTheTotalLimit) {
  server.set_default(ScriptedReply::never_answers());
  HttpRequest request;
  request.url = server.url() + "/";
  request.connect_timeout = 1s;
  request.total_timeout = 300ms;
  const auto start = std::chrono::steady_clock::now();
  auto response = http_send(request, kRoom);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find("timed out"), std::string::npos) << response.error();
  EXPECT_LT(took, 5s);
}

TEST_F(HttpClientTest, StalledBodyFailsAfterTheStallLimit) {
  ScriptedReply reply = ScriptedReply::text(200, std::string(100, 'x'));
  reply.stall_after_headers = true;
  server.push(reply);
  HttpRequest request;
  request.url = server.url() + "/";
  request.stall_timeout = 1s;
  auto response = http_send(request, kRoom);
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find("too slow"), std::string::npos) << response.error();
}

// A small JSON reply, changed for one case.
template <typename Change>
ScriptedReply reply_with(Change change) {
  ScriptedReply r = ScriptedReply::json(200, R"({"text":"cut"})");
  change(r);
  return r;
}

// Whether a failed transfer waited out one of its limits, or failed at once:
// a caller may take the first as a service gone silent, never the second.
TEST_F(HttpClientTest, AFailureTellsWhetherItWaitedOutALimit) {
  struct Case {
    const char* name;
    std::optional<ScriptedReply> reply;  // none: the address below, with no server
    bool timed_out;
  };
  selvane::testing::UnconnectablePort unconnectable;
  const std::string refused = selvane::testing::unused_local_url();
  const Case cases[] = {
      {"connection refused", std::nullopt, false},
      {"closed without a reply", reply_with([](ScriptedReply& r) { r.drop = true; }), false},
      {"reset without a reply", reply_with([](ScriptedReply& r) { r.reset = true; }), false},
      {"body cut short", reply_with([](ScriptedReply& r) { r.headers.emplace_back("Content-Length", "1000"); }),
       false},
      {"connect limit", std::nullopt, true},
      {"overall limit", ScriptedReply::never_answers(), true},
      {"reply's wait", ScriptedReply::never_answers(), true},
      {"stall limit", reply_with([](ScriptedReply& r) { r.stall_after_headers = true; }), true},
      {"speed floor", reply_with([](ScriptedReply& r) {
         r.body = std::string(100, ' ');
         r.trickle_bytes = 1;
         r.trickle_every = 100ms;
       }),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalHttpServer s;
    HttpRequest request;
    request.method = "POST";
    request.body = "audio";
    request.url = c.reply ? s.url() + "/" : (c.timed_out ? unconnectable.url() : refused) + "/";
    if (c.reply) s.set_default(*c.reply);
    request.connect_timeout = c.timed_out && !c.reply ? 500ms : 10s;
    const std::string_view name = c.name;
    if (name == "overall limit") request.total_timeout = 500ms;
    if (name == "reply's wait") request.reply_timeout = 500ms;
    if (name == "stall limit") request.stall_timeout = 500ms;
    if (name == "speed floor") {
      request.min_bytes_per_second = 1000;
      request.slow_window = 1s;
    }
    const LimitedReply read = http_read_limited(request, kRoom);
    ASSERT_FALSE(read.sent);
    EXPECT_EQ(read.timed_out, c.timed_out) << read.sent.error();
  }
}

// Once a connection exists, only the transfer's own limits make a failure
// a wait: a server that took the upload and closed or reset the connection
// after a quiet moment, and a slow upload whose sent count stood still for
// seconds between steps when its link died, fail only themselves, however
// long nothing moved before. The cases run side by side.
TEST_F(HttpClientTest, AFailureOnAConnectionIsAWaitOnlyByItsOwnLimit) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::optional<LocalHttpServer::ReadPace> pace = std::nullopt;
    std::size_t body_bytes = 5;
  };
  const Case cases[] = {
      {"closed after a quiet moment", reply_with([](ScriptedReply& r) {
         r.delay = kFailureAfterAWait + 1s;
         r.drop = true;
       })},
      {"reset after a quiet moment", reply_with([](ScriptedReply& r) {
         r.delay = kFailureAfterAWait + 1s;
         r.reset = true;
       })},
      // 20 KiB every 4 s (5 KB/s), reset 3.9 s after the second step.
      {"slow upload reset midway", reply_with([](ScriptedReply&) {}),
       LocalHttpServer::ReadPace{.bytes = 20 << 10, .every = 4s, .reset_after = 7900ms}, 2 << 20},
      {"body sent slowly for long, then cut short", reply_with([](ScriptedReply& r) {
         r.body = std::string(14, ' ');
         r.headers.emplace_back("Content-Length", "1000");
         r.trickle_bytes = 1;
         r.trickle_every = 300ms;
       })},
  };
  std::vector<std::future<LimitedReply>> reads;
  for (const auto& c : cases)
    reads.push_back(std::async(std::launch::async, [&c] {
      LocalHttpServer s;
      s.set_default(c.reply);
      if (c.pace) s.set_read_pace(*c.pace);
      HttpRequest request;
      request.method = "POST";
      request.body = std::string(c.body_bytes, 'a');
      request.url = s.url() + "/";
      request.connect_timeout = 10s;
      request.stall_timeout = 30s;
      request.reply_timeout = 30s;
      request.unsent_limit_bytes = 32 << 10;
      return http_read_limited(request, kRoom);
    }));
  for (std::size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const LimitedReply read = reads[i].get();
    ASSERT_FALSE(read.sent);
    EXPECT_FALSE(read.timed_out) << read.sent.error();
  }
}

TEST_F(HttpClientTest, AStatusArrivesEvenWhenTheBodyThenStalls) {
  struct Case {
    int status;
    bool reads_body;  // the reply limited to 400 and above is judged by its status alone
  };
  for (const Case c : {Case{200, true}, Case{206, true}, Case{404, false}, Case{429, false}, Case{503, false}}) {
    SCOPED_TRACE(c.status);
    ScriptedReply reply = ScriptedReply::text(c.status, std::string(100, 'x'));
    reply.stall_after_headers = true;
    server.push(reply);
    HttpRequest request;
    request.url = server.url() + "/";
    // Room for a loaded machine to get the status line across; an error
    // status must end long before this limit.
    request.stall_timeout = c.reads_body ? 3s : 10s;
    const auto start = std::chrono::steady_clock::now();
    const LimitedReply reply_read = http_read_limited(request, 1000);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(reply_read.status.has_value());
    EXPECT_EQ(*reply_read.status, c.status);
    ASSERT_FALSE(reply_read.sent);
    if (c.reads_body) {
      EXPECT_NE(reply_read.sent.error().find("too slow"), std::string::npos) << reply_read.sent.error();
    } else {
      EXPECT_EQ(reply_read.sent.error(), "aborted");
      EXPECT_LT(took, 5s) << "an error status does not wait for its body";
    }
  }
}

TEST_F(HttpClientTest, AnExceptionInAHandlerBecomesTheErrorText) {
  server.set_default(ScriptedReply::text(200, std::string(50000, 'x')));
  HttpRequest request;
  request.url = server.url() + "/";
  struct Case {
    const char* name;
    HttpStreamHandlers handlers;
    const char* error;
  };
  HttpStreamHandlers throw_at_headers;
  throw_at_headers.on_headers = [](long, long long) -> bool { throw std::runtime_error("no room"); };
  HttpStreamHandlers throw_at_data;
  throw_at_data.on_data = [](const char*, size_t) -> bool { throw std::bad_alloc(); };
  const Case cases[] = {
      {"headers", throw_at_headers, "no room"},
      {"data", throw_at_data, "std::bad_alloc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = http_stream(request, c.handlers);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  // The whole-reply form collects through a handler too.
  auto whole = http_send(request, kRoom);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->body.size(), 50000u);
}

// The stall limit counts bytes moving either way: an upload that a slow
// server keeps reading completes however long it takes, one the server
// stops reading fails soon after the limit.
TEST_F(HttpClientTest, TheStallLimitEndsOnlyATransferThatStandsStill) {
  // Far larger than what the kernel buffers on both ends take at once: on
  // loopback the sending socket alone may hold a few MB, which the reader
  // drains without the client's byte count moving. The limit leaves room for
  // that drain on a loaded machine.
  const std::string body(40 << 20, 'u');
  struct Case {
    const char* name;
    LocalHttpServer::ReadPace pace;
    bool completes;
  };
  const Case cases[] = {
      // 64 KiB every 10 ms: at most 6.5 MB/s, so the paced part alone takes
      // longer than the limit.
      {"steady", {.bytes = 65536, .every = 10ms, .fast_tail = 6 << 20}, true},
      {"stops", {.bytes = 65536, .every = 10ms, .stop_after = 1 << 20}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalHttpServer slow;
    slow.set_read_pace(c.pace);
    slow.set_default(ScriptedReply::text(200, "stored"));
    HttpRequest request;
    request.method = "POST";
    request.url = slow.url() + "/upload";
    request.body = body;
    // A limit that a loaded machine's scheduling delays stay well under.
    request.stall_timeout = 5s;
    const auto start = std::chrono::steady_clock::now();
    auto response = http_send(request, kRoom);
    const auto took = std::chrono::steady_clock::now() - start;
    if (c.completes) {
      ASSERT_TRUE(response) << response.error();
      EXPECT_EQ(response->body, "stored");
      EXPECT_GT(took, 5s) << "the upload must outlast the stall limit to show anything";
    } else {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error(), "Operation too slow: nothing sent or received for 5 s");
      EXPECT_LT(took, 20s);
    }
  }
}

// A whole reply is held up to its cap and not a byte further: one that
// announces more is refused before its body, one that sends more ends as
// soon as it passes the cap, whatever its time limits.
TEST_F(HttpClientTest, AWholeReplyEndsAtItsCap) {
  constexpr std::size_t cap = 100000;
  auto reply = [](std::size_t size, bool announced, bool stalls) {
    ScriptedReply r = ScriptedReply::text(200, std::string(size, 'r'));
    r.no_content_length = !announced;
    r.stall_after_headers = stalls;
    return r;
  };
  struct Case {
    const char* what;
    ScriptedReply reply;
    bool fits;
  };
  const Case cases[] = {
      {"at the cap, announced", reply(cap, true, false), true},
      {"at the cap, ended by the connection", reply(cap, false, false), true},
      {"one byte over, ended by the connection", reply(cap + 1, false, false), false},
      {"far over, ended by the connection", reply(8 << 20, false, false), false},
      {"one byte over, announced, then nothing", reply(cap + 1, true, true), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.push(c.reply);
    HttpRequest request;
    request.url = server.url() + "/";
    // Far longer than the refusal may take.
    request.stall_timeout = 20s;
    const auto start = std::chrono::steady_clock::now();
    auto response = http_send(request, cap);
    const auto took = std::chrono::steady_clock::now() - start;
    if (c.fits) {
      ASSERT_TRUE(response) << response.error();
      EXPECT_EQ(response->body.size(), cap);
    } else {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error(), "the reply is larger than 100000 bytes");
      EXPECT_LT(took, 10s);
    }
  }
  // The JSON services' form refuses an announced length the same way.
  server.push(reply(cap + 1, true, true));
  HttpRequest request;
  request.url = server.url() + "/";
  request.stall_timeout = 20s;
  const auto start = std::chrono::steady_clock::now();
  const LimitedReply limited = http_read_limited(request, cap);
  EXPECT_TRUE(limited.too_big);
  EXPECT_TRUE(limited.body.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// Past the stall limit: an upload the server reads a few bytes at a time and
// a reply that comes a byte at a time each end by the speed floor, and a
// server that takes the whole request and never answers ends by the reply's
// own limit.
TEST_F(HttpClientTest, ATrickleEndsByTheSpeedFloorAndNoReplyByItsLimit) {
  struct Case {
    const char* what;
    std::optional<LocalHttpServer::ReadPace> pace;
    ScriptedReply reply;
    std::string error;
  };
  ScriptedReply trickle = ScriptedReply::text(200, std::string(1000, 't'));
  trickle.trickle_bytes = 1;
  trickle.trickle_every = 200ms;
  const Case cases[] = {
      {"reply a byte at a time", std::nullopt, trickle, "Operation too slow: less than 1000 bytes a second for 1 s"},
      {"upload read 16 bytes at a time", LocalHttpServer::ReadPace{.bytes = 16, .every = 100ms},
       ScriptedReply::text(200, "stored"), "Operation too slow: less than 1000 bytes a second for 1 s"},
      {"no reply", std::nullopt, ScriptedReply::never_answers(),
       "Operation too slow: no reply for 2 s after the request was sent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LocalHttpServer s;
    if (c.pace) s.set_read_pace(*c.pace);
    s.push(c.reply);
    HttpRequest request;
    request.method = "POST";
    request.url = s.url() + "/";
    request.body = std::string(2 << 20, 'u');
    // The sent count of a slowly read upload moves in steps of a few KiB:
    // a stall limit above the window lets the floor speak first.
    request.stall_timeout = 10s;
    request.reply_timeout = 2s;
    request.min_bytes_per_second = 1000;
    request.slow_window = 1s;
    request.unsent_limit_bytes = 16384;
    const auto start = std::chrono::steady_clock::now();
    auto response = http_send(request, kRoom);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), c.error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  }
}

// An interim head that arrives while the request is still going out is not
// the reply: a steady upload is measured by what it sends, over as many
// windows as it lasts.
TEST_F(HttpClientTest, AnUploadWithAnInterimHeadIsMeasuredByWhatItSends) {
  for (const char* interim : {"HTTP/1.1 100 Continue", "HTTP/1.1 102 Processing"}) {
    SCOPED_TRACE(interim);
    LocalHttpServer s;
    s.set_early_interim(interim);
    // 160 KiB a second, far above the floor.
    s.set_read_pace({.bytes = 8192, .every = 50ms});
    s.set_default(ScriptedReply::text(200, "stored"));
    HttpRequest request;
    request.method = "POST";
    request.url = s.url() + "/";
    request.body = std::string(768 << 10, 'u');
    request.stall_timeout = 10s;
    request.reply_timeout = 10s;
    request.min_bytes_per_second = 4096;
    request.slow_window = 1s;
    request.unsent_limit_bytes = 16384;
    const auto start = std::chrono::steady_clock::now();
    auto response = http_send(request, kRoom);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "stored");
    EXPECT_GT(took, 2s) << "the upload must last several windows to show anything";
  }
}

TEST_F(HttpClientTest, ProxyVariablesAreIgnoredOnlyWhenAsked) {
  LocalHttpServer proxy;
  proxy.set_default(ScriptedReply::text(200, "via proxy"));
  server.set_default(ScriptedReply::text(200, "direct"));
  setenv("http_proxy", proxy.url().c_str(), 1);

  HttpRequest request;
  request.url = server.url() + "/";
  request.use_proxy = false;
  auto direct = http_send(request, kRoom);
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(direct->body, "direct");

  request.use_proxy = true;
  auto proxied = http_send(request, kRoom);
  ASSERT_TRUE(proxied) << proxied.error();
  EXPECT_EQ(proxied->body, "via proxy");
  unsetenv("http_proxy");
}

TEST_F(HttpClientTest, StreamReportsHeadersOnceThenPiecesAndCanAbort) {
  const std::string body(200000, 'z');
  server.push(ScriptedReply::text(200, body));
  server.push(ScriptedReply::text(200, body));
  server.push(ScriptedReply::text(204, ""));

  HttpRequest request;
  request.url = server.url() + "/";
  int header_calls = 0;
  long seen_status = 0;
  long long seen_length = 0;
  std::string collected;
  HttpStreamHandlers handlers;
  handlers.on_headers = [&](long status, long long length) {
    ++header_calls;
    seen_status = status;
    seen_length = length;
    return true;
  };
  handlers.on_data = [&](const char* d, size_t n) {
    collected.append(d, n);
    return true;
  };
  auto status = http_stream(request, handlers);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 200);
  EXPECT_EQ(header_calls, 1);
  EXPECT_EQ(seen_status, 200);
  EXPECT_EQ(seen_length, static_cast<long long>(body.size()));
  EXPECT_EQ(collected, body);

  handlers.on_data = [](const char*, size_t) { return false; };
  auto aborted = http_stream(request, handlers);
  ASSERT_FALSE(aborted);
  EXPECT_EQ(aborted.error(), "aborted");

  // An empty body still reports the headers.
  header_calls = 0;
  handlers.on_data = nullptr;
  auto empty = http_stream(request, handlers);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, 204);
  EXPECT_EQ(header_calls, 1);
  EXPECT_EQ(seen_status, 204);
}

}  // namespace
}  // namespace selvane::net
