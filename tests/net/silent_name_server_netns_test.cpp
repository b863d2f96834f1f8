// The HTTP client behind a name server that never answers, in a network of
// the test's own (private_name_server.h): the system's resolver waits out
// its timeout and gives up with "could not resolve host", which has cost a
// wait as surely as a limit would have; a name the name server says does
// not exist fails at once and cost none.
#include <gtest/gtest.h>

#include "../support/private_name_server.h"
#include "net/http_client.h"

namespace selvane::net {
namespace {

using namespace std::chrono_literals;

using SilentNameServer = selvane::testing::SilentNameServerTest;

TEST_F(SilentNameServer, AFailedLookupIsAWaitOnlyWhenTheNameServerKeptSilent) {
  struct Case {
    const char* host;
    bool timed_out;
  };
  const Case cases[] = {
      {"cloud.silent.test", true},
      {"cloud.missing.test", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    HttpRequest request;
    request.method = "POST";
    request.body = "audio";
    request.url = std::string("http://") + c.host + "/v1/audio";
    request.connect_timeout = 15s;
    request.stall_timeout = 30s;
    request.use_proxy = false;
    const int asked = name_server_->unanswered();
    const LimitedReply read = http_read_limited(request, 1000);
    ASSERT_FALSE(read.sent);
    EXPECT_EQ(read.sent.error(), std::string("Could not resolve host: ") + c.host);
    EXPECT_EQ(read.timed_out, c.timed_out);
    // The silent name server was asked, and is why it waited.
    EXPECT_EQ(name_server_->unanswered() > asked, c.timed_out);
  }
}

}  // namespace
}  // namespace selvane::net
