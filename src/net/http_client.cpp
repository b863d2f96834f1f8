#include "net/http_client.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "net/redirects.h"
#include "net/transfer_pace.h"

namespace selvane::net {
namespace {

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string trim(std::string_view s) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

bool has_header(const Headers& headers, std::string_view name) {
  return std::ranges::any_of(headers, [&](const auto& h) { return lower(h.first) == lower(std::string(name)); });
}

struct Transfer {
  CURL* curl = nullptr;
  bool follow_redirects = false;
  Headers headers;
  bool headers_reported = false;
  bool aborted = false;
  std::optional<std::string> handler_error;  // what a handler threw
  const HttpStreamHandlers* handlers = nullptr;
  // The limits on the transfer's pace (no watch when none is set).
  PaceLimits limits;
  std::optional<TransferPace> pace;
  std::string slow_text;                // the caller's text for the floor
  std::optional<std::string> too_slow;  // which limit ended the transfer
  bool timed_out = false;               // the failure cost a wait (failed_transfer.h)
  std::size_t unsent_limit = 0;
};

// Runs one of the caller's handlers. A false answer or an exception ends the
// transfer; an exception must never unwind through libcurl.
template <typename Call>
bool run_handler(Transfer& t, Call&& call) {
  try {
    if (call()) return true;
  } catch (const std::exception& e) {
    t.handler_error = e.what();
  } catch (...) {
    t.handler_error = "unknown error";
  }
  t.aborted = true;
  return false;
}

// The reply whose header block just ended is the one the body belongs to:
// not an interim 1xx, and not a redirect that libcurl goes on to follow.
bool is_final_reply(long status, const Headers& headers, bool follow_redirects) {
  if (status < 200) return false;
  if (!follow_redirects) return true;
  const bool has_location = std::ranges::any_of(
      headers, [](const auto& h) { return h.first == "location" && location_counts(h.second); });
  return !is_followed_redirect(status, has_location);
}

bool report_headers(Transfer& t) {
  if (t.headers_reported) return true;
  t.headers_reported = true;
  if (!t.handlers->on_headers) return true;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  return run_handler(t, [&] { return t.handlers->on_headers(status, static_cast<long long>(length)); });
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (t->handlers->on_header_line && !run_handler(*t, [&] { return t->handlers->on_header_line(line); }))
    return 0;  // makes libcurl stop with a write error
  if (line.starts_with("HTTP/")) {
    // A new response starts (redirect or interim): keep only the last one.
    t->headers.clear();
    if (t->pace) t->pace->on_header_line(line, false, std::chrono::steady_clock::now());
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    // The header block is complete: report the status now, so that a body
    // that stalls or breaks off cannot hide it.
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    const bool is_final = is_final_reply(status, t->headers, t->follow_redirects);
    if (t->pace) t->pace->on_header_line(line, !is_final && status >= 200, std::chrono::steady_clock::now());
    if (is_final && !report_headers(*t)) return 0;
    return n;
  }
  if (t->pace) t->pace->on_header_line(line, false, std::chrono::steady_clock::now());
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->headers.emplace_back(lower(std::string(line.substr(0, colon))), trim(line.substr(colon + 1)));
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->pace) t->pace->on_body(n);
  if (!report_headers(*t)) return 0;  // makes libcurl stop with a write error
  if (t->handlers->on_data && !run_handler(*t, [&] { return t->handlers->on_data(data, n); })) return 0;
  return n;
}

std::string duration_text(std::chrono::milliseconds ms) {
  if (ms.count() % 1000 == 0) return fmt::format("{} s", ms.count() / 1000);
  return fmt::format("{} ms", ms.count());
}

// Called often while data moves and about once a second while nothing does.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
  auto* t = static_cast<Transfer*>(user);
  t->pace->on_sent(static_cast<std::uint64_t>(sent));
  const auto breach = t->pace->check(std::chrono::steady_clock::now());
  if (!breach) return 0;
  switch (*breach) {
    case PaceBreach::Floor:
      t->too_slow = !t->slow_text.empty()
                        ? t->slow_text
                        : fmt::format("Operation too slow: less than {} bytes a second for {}",
                                      t->limits.floor_bytes_per_second, duration_text(t->limits.floor_window));
      break;
    case PaceBreach::NoReply:
      t->too_slow = fmt::format("Operation too slow: no reply for {} after the request was sent",
                                duration_text(t->limits.reply));
      break;
    case PaceBreach::Stall:
      t->too_slow =
          fmt::format("Operation too slow: nothing sent or received for {}", duration_text(t->limits.stall));
      break;
  }
  return 1;  // makes libcurl stop with "aborted by callback"
}

// Keeps the unsent part of the request in the kernel small (best effort: a
// socket that refuses it keeps the system's default).
int on_socket(void* user, curl_socket_t fd, curlsocktype purpose) {
  auto* t = static_cast<Transfer*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN && t->unsent_limit > 0) {
    const int limit = static_cast<int>(std::min<std::size_t>(t->unsent_limit, 1u << 30));
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &limit, sizeof limit);
  }
  return CURL_SOCKOPT_OK;
}

// Whether the transfer got as far as a connection (to the server or the
// proxy): libcurl notes the time it took only once one is made.
Reached reached(CURL* c) {
  curl_off_t connect_us = 0;
  curl_off_t pretransfer_us = 0;
  curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connect_us);
  curl_easy_getinfo(c, CURLINFO_PRETRANSFER_TIME_T, &pretransfer_us);
  return connect_us > 0 || pretransfer_us > 0 ? Reached::Connection : Reached::NoConnection;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

Result<long> perform(const HttpRequest& request, Transfer& t, Headers* headers_out) {
  global_init_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail(curl_easy_strerror(CURLE_FAILED_INIT));
  CURL* c = curl.get();
  t.curl = c;
  t.follow_redirects = request.follow_redirects;

  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // timeouts without SIGALRM: safe on any thread
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");

  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  } else if (request.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  std::unique_ptr<curl_slist, SlistDeleter> list;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next) {
      (void)list.release();
      list.reset(next);
    }
  };
  for (const auto& [name, value] : request.headers) append(name + ": " + value);
  // No 100-continue round trip: the body is already in memory.
  if (!has_header(request.headers, "expect")) append("Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

  if (request.connect_timeout.count() > 0)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  if (request.total_timeout.count() > 0)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  if (request.stall_timeout.count() > 0 || request.reply_timeout.count() > 0 || request.slow_window.count() > 0) {
    t.limits = {.stall = request.stall_timeout,
                .reply = request.reply_timeout,
                .floor_bytes_per_second = request.min_bytes_per_second,
                .floor_window = request.slow_window};
    t.slow_text = request.slow_text;
    const std::uint64_t request_bytes = request.method == "POST" ? request.body.size() : 0;
    t.pace.emplace(t.limits, request_bytes, std::chrono::steady_clock::now());
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  if (request.unsent_limit_bytes > 0) {
    t.unsent_limit = request.unsent_limit_bytes;
    curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, on_socket);
    curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, &t);
  }
  if (!request.use_proxy) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  if (request.ignore_content_length) curl_easy_setopt(c, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  // A proxy's answer to CONNECT is not the reply.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
#ifdef SELVANE_TEST_BUILD
  if (!request.ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
#endif
  if (request.follow_redirects) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }

  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  const auto started = std::chrono::steady_clock::now();
  const CURLcode code = curl_easy_perform(c);
  if (t.handler_error) return fail(*t.handler_error);
  if (t.aborted) return fail("aborted");
  // Our pace limits and libcurl's own (the connect limit, name resolution
  // included, and the overall one) are the transfer's limits.
  const auto note_failure = [&](FailureKind kind) {
    t.timed_out = cost_a_wait({.reached = reached(c),
                               .kind = kind,
                               .took = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - started)});
  };
  if (t.too_slow) {
    note_failure(FailureKind::OwnLimit);
    return fail(*t.too_slow);
  }
  if (code != CURLE_OK) {
    note_failure(code == CURLE_OPERATION_TIMEDOUT ? FailureKind::OwnLimit : FailureKind::Other);
    std::string text = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
    return fail(trim(text));
  }
  // A reply without a body still reports its status once.
  if (!report_headers(t)) return fail(t.handler_error ? *t.handler_error : "aborted");
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (headers_out) *headers_out = std::move(t.headers);
  return status;
}

}  // namespace

Result<HttpResponse> http_send(const HttpRequest& request, std::size_t max_body_bytes) {
  HttpResponse response;
  bool too_big = false;
  HttpStreamHandlers handlers;
  handlers.on_headers = [&](long, long long length) {
    too_big = length >= 0 && static_cast<unsigned long long>(length) > max_body_bytes;
    return !too_big;
  };
  handlers.on_data = [&](const char* data, size_t size) {
    too_big = size > max_body_bytes - response.body.size();
    if (too_big) return false;
    response.body.append(data, size);
    return true;
  };
  Transfer t;
  t.handlers = &handlers;
  auto status = perform(request, t, &response.headers);
  if (too_big) return fail(fmt::format("the reply is larger than {} bytes", max_body_bytes));
  if (!status) return fail(status.error());
  response.status = *status;
  return response;
}

Result<long> http_stream(const HttpRequest& request, const HttpStreamHandlers& handlers) {
  Transfer t;
  t.handlers = &handlers;
  return perform(request, t, nullptr);
}

LimitedReply http_read_limited(const HttpRequest& request, std::size_t max_body_bytes) {
  LimitedReply reply{.status = std::nullopt, .body = {}, .too_big = false, .sent = 0, .timed_out = false};
  HttpStreamHandlers handlers;
  handlers.on_headers = [&](long status, long long length) {
    reply.status = status;
    if (status >= 400) return false;
    reply.too_big = length >= 0 && static_cast<unsigned long long>(length) > max_body_bytes;
    return !reply.too_big;
  };
  handlers.on_data = [&](const char* data, std::size_t size) {
    if (reply.body.size() + size > max_body_bytes) {
      reply.too_big = true;
      return false;
    }
    reply.body.append(data, size);
    return true;
  };
  Transfer t;
  t.handlers = &handlers;
  reply.sent = perform(request, t, nullptr);
  reply.timed_out = t.timed_out;
  return reply;
}

}  // namespace selvane::net
