#pragma once
// Whether a failed transfer has cost a wait: the rule by which a caller may
// take a service as silent and stop asking it, judged from what the client
// reports (how far the transfer got, how it ended, how long it took). Pure;
// any thread.
//
// A failure before any connection (the name lookup or the connect) counts
// as a wait when it took kFailureAfterAWait or more: a name server that
// never answers leaves the system's resolver to give up after its own
// timeout, reported as a name that does not resolve. Once a connection
// exists, only the transfer's own limits count: a connection closed or
// reset after a quiet moment (a server at work on the upload, a slow
// uplink's sent count standing still between steps) says nothing of the
// next request. A limit that ended the transfer counts wherever it did.
#include <chrono>

namespace selvane::net {

// Failures that come at once take a round trip or two; this is well above
// that, even on a slow link, and below the system resolver's default wait
// for a name server that never answers (5 s a try).
inline constexpr std::chrono::milliseconds kFailureAfterAWait{3000};

// How far the transfer got before it failed.
enum class Reached {
  NoConnection,  // the name lookup or the connect failed
  Connection,    // connected to the server (or the proxy)
};

// How it ended.
enum class FailureKind {
  OwnLimit,  // one of the request's time or pace limits (HttpRequest)
  Other,     // any other error: refused, reset, closed, unresolved, TLS
};

struct FailedTransfer {
  Reached reached = Reached::NoConnection;
  FailureKind kind = FailureKind::Other;
  std::chrono::milliseconds took{0};  // from the start to the failure
};

bool cost_a_wait(const FailedTransfer& failure);

}  // namespace selvane::net
