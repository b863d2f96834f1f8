#pragma once
// A blocking HTTP client over libcurl. Every call builds a new client: nothing
// is pooled. Any thread may call; the call blocks until the reply is complete,
// the time limit passes or the transfer fails. Takes no lock of ours.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "net/failed_transfer.h"

namespace selvane::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  Headers headers;             // sent in this order
  std::string body;            // sent as is for POST
  // Zero means no limit of that kind.
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds total_timeout{0};
  // Abort when not a byte was sent or received for this long (zero: never);
  // interim (1xx) heads are not counted. Fails with "Operation too slow:
  // nothing sent or received for ...".
  std::chrono::milliseconds stall_timeout{0};
  // Once the whole request was sent, the reply must begin within this: the
  // server may work on a large upload before it answers. It stands in for
  // the stall limit during that wait (zero: the stall limit covers it).
  // Fails with "Operation too slow: no reply for ... after the request was
  // sent".
  std::chrono::milliseconds reply_timeout{0};
  // The speed floor: fewer than min_bytes_per_second on average over a whole
  // slow_window ends the transfer (zero window: no floor). Sending the
  // request and receiving the reply are measured apart, interim (1xx) heads
  // with neither; the wait between them, a redirect's target included, is
  // left to the limits above (transfer_pace.h). Fails with "Operation too slow: less
  // than ... bytes a second for ...", or with slow_text when that is set.
  std::uint64_t min_bytes_per_second = 0;
  std::chrono::milliseconds slow_window{0};
  std::string slow_text;
  // TCP_NOTSENT_LOWAT for the connection (zero: the system's default): the
  // socket takes more of the body only while fewer than this many bytes of it
  // wait unsent, so the count of bytes sent that the limits above watch
  // follows the bytes that leave, not those parked in the kernel's buffer.
  std::size_t unsent_limit_bytes = 0;
  bool use_proxy = true;          // false: ignore http_proxy and friends
  bool follow_redirects = false;  // redirects are followed over HTTPS only
  // The caller reads the Content-Length itself (on_header_line): the client
  // neither checks it nor ends the body by it, so the body ends where the
  // connection or the chunked encoding ends it.
  bool ignore_content_length = false;
  // Test builds only: trust the certificates in this file instead of the
  // system's (local HTTPS servers with throwaway certificates). Ignored in
  // other builds.
  std::string ca_file;
};

struct HttpResponse {
  long status = 0;
  Headers headers;  // names in lower case
  std::string body;
};

// Sends the request and collects the whole reply, of at most max_body_bytes:
// a reply that announces more is refused before its body, and one that sends
// more is ended as soon as it passes the limit; both fail with "the reply is
// larger than N bytes". A transport failure (refused, timed out, TLS) is an
// error whose text is libcurl's message; an HTTP status of any value is a
// success here: callers judge the status.
Result<HttpResponse> http_send(const HttpRequest& request, std::size_t max_body_bytes);

// Streaming form: on_data receives the body in pieces and returns false to
// abort (the call then fails with "aborted").
//
// on_headers runs once, with the status and the Content-Length (or -1), as
// soon as the final reply's header block is complete: before the first piece
// of the body, and also when the body never comes (a transfer that stalls or
// breaks after the status line still reports its status first). Interim
// replies (1xx) and redirects being followed are not reported.
//
// on_header_line, when set, receives every header line of every response as
// received (status lines and the blank line that ends a head included) and
// returns false to abort.
//
// An exception thrown by a handler ends the transfer; the call fails with
// the exception's text.
struct HttpStreamHandlers {
  std::function<bool(long status, long long content_length)> on_headers;
  std::function<bool(const char* data, size_t size)> on_data;
  std::function<bool(std::string_view line)> on_header_line;
};
Result<long> http_stream(const HttpRequest& request, const HttpStreamHandlers& handlers);

// A reply read whole up to a size limit, for the JSON services. A status of
// 400 or more ends the transfer before its body: such a reply is judged by
// its status alone. A body announced or received larger than the limit ends
// the transfer as too big.
struct LimitedReply {
  std::optional<long> status;  // none: no status arrived (a body may still fail after one did)
  std::string body;
  bool too_big = false;        // the body passed the limit; the transfer was ended
  Result<long> sent;           // the transfer's own outcome ("aborted" after either stop)
  // The failure cost a wait (cost_a_wait, failed_transfer.h): the transfer
  // waited out one of the request's limits (the connect limit, the overall
  // limit, the stall limit, the reply's wait or the speed floor), or failed
  // before any connection after kFailureAfterAWait or more (a name server
  // that never answers: the system's resolver gives up after its own
  // timeout, 5 s a try by default, with "could not resolve host"). It stays
  // false for a failure that came at once (refused, a name the name server
  // says does not exist) and for any other failure once connected (closed,
  // reset, TLS), however long nothing moved before it.
  bool timed_out = false;
};
LimitedReply http_read_limited(const HttpRequest& request, std::size_t max_body_bytes);

}  // namespace selvane::net
