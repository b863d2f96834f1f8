/*
 * Checks the rule that decides whether a failed transfer counts as a wait, using a table of
 * made-up failures and no network. Each row gives how far the transfer got, whether its own limit
 * ended it and how long it took, then the answer expected from cost_a_wait.
 */
#include "net/failed_transfer.h"

#include <gtest/gtest.h>

namespace selvane::net {
namespace {

using namespace std::chrono_literals;

TEST(FailedTransfer, OnlyAWaitThatNeverReachedTheServerCountsByTime) {
  struct Case {
    const char* name;
    FailedTransfer failure;
    bool cost_a_wait;
  };
  constexpr auto none = Reached::NoConnection;
  constexpr auto connected = Reached::Connection;
  constexpr auto limit = FailureKind::OwnLimit;
  constexpr auto other = FailureKind::Other;
  // Time decides only for kind Other without a connection, and the threshold is inclusive: one
  // millisecond below kFailureAfterAWait is no wait, exactly that value is one. On a connection
  // even 7900ms does not count unless an own limit ended it.
  const Case cases[] = {
      {"name the name server says does not exist", {none, other, 20ms}, false},
      {"name server that never answered", {none, other, 4s}, true},
      {"lookup that failed just short of a wait", {none, other, kFailureAfterAWait - 1ms}, false},
      {"lookup that failed at a wait", {none, other, kFailureAfterAWait}, true},
      {"connection refused", {none, other, 1ms}, false},
      {"no route, found after a wait", {none, other, 3500ms}, true},
      {"connect limit", {none, limit, 15s}, true},
      {"connect limit cut short", {none, limit, 500ms}, true},
      {"closed at once", {connected, other, 5ms}, false},
      {"closed 4 s after the upload", {connected, other, 4s}, false},
      {"reset midway through a slow upload", {connected, other, 7900ms}, false},
      {"TLS refused", {connected, other, 40ms}, false},
      {"stall limit", {connected, limit, 30s}, true},
      {"no reply within its wait", {connected, limit, 60s}, true},
      {"speed floor", {connected, limit, 2s}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cost_a_wait(c.failure), c.cost_a_wait);
  }
}

}  // namespace
}  // namespace selvane::net
