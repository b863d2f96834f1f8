#pragma once
// A small HTTP/1.1 server for tests: listens on 127.0.0.1 at a free port,
// answers with scripted replies (in order, then a default one, or from a
// handler) and records every request it read. One thread per connection;
// every connection is closed after its reply. stop() (or the destructor)
// closes everything, including connections held open by a silent reply.
//
// Header-only so any test target can use it:
//   #include "../support/local_http_server.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace selvane::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::string raw;  // the whole request as received

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return v;
    return std::nullopt;
  }
};

struct ScriptedReply {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Wait this long before sending anything.
  std::chrono::milliseconds delay{0};
  // Never answer: hold the connection until the client gives up or stop().
  bool silent = false;
  // Send the status line and headers, then hold the connection without a body.
  bool stall_after_headers = false;
  // Close the connection without sending a byte.
  bool drop = false;
  // Reset the connection (an RST, not a close) without sending a byte.
  bool reset = false;
  // Send no Content-Length: the body ends when the connection closes.
  bool no_content_length = false;
  // Send the body in pieces of this many bytes, one every trickle_every
  // (zero: all at once).
  size_t trickle_bytes = 0;
  std::chrono::milliseconds trickle_every{0};
  // Send only this many bytes of the body, then hold the connection.
  std::optional<size_t> hold_after_bytes;
  // Send the status line, then this many filler header lines, one every
  // trickle_every, and close the connection without ending the head.
  size_t trickle_head_lines = 0;
  // Before the reply, this many interim heads ("HTTP/1.1 102 Processing"),
  // one every trickle_every; the reply follows unless the server stops or
  // the client leaves first.
  size_t interim_heads = 0;

  static ScriptedReply text(int status, std::string body, std::string content_type = "text/plain") {
    ScriptedReply r;
    r.status = status;
    r.reason = status == 200 ? "OK" : "Status";
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", std::move(content_type));
    return r;
  }
  static ScriptedReply json(int status, std::string body) { return text(status, std::move(body), "application/json"); }
  static ScriptedReply never_answers() {
    ScriptedReply r;
    r.silent = true;
    return r;
  }
  static ScriptedReply dropped() {
    ScriptedReply r;
    r.drop = true;
    return r;
  }
  static ScriptedReply reset_connection() {
    ScriptedReply r;
    r.reset = true;
    return r;
  }
};

class LocalHttpServer {
 public:
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

  LocalHttpServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0) {
      ::close(listen_fd_);
      throw std::runtime_error("bind/listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  ~LocalHttpServer() { stop(); }
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Replies used in order, one per request; after them the default reply.
  void push(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(reply));
  }
  void set_default(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    default_ = std::move(reply);
  }
  // How request bodies are read: `bytes` every `every` on average, and nothing
  // at all once `stop_after` bytes of the body were read (the connection then
  // stays open and silent until the client gives up or stop()). The last
  // `fast_tail` bytes are read at once: what the client's socket buffer holds
  // at the end then drains quickly, whatever the machine's load. With
  // `reset_after`, the connection is reset (an RST) that long after the body
  // began, wherever its reading stands: a link that dies mid-upload. The
  // server's receive buffer is kept small so the client feels the pace.
  struct ReadPace {
    size_t bytes = 16384;
    std::chrono::milliseconds every{0};
    size_t stop_after = static_cast<size_t>(-1);
    size_t fast_tail = 0;
    std::optional<std::chrono::milliseconds> reset_after = std::nullopt;
  };
  void set_read_pace(ReadPace pace) {
    std::lock_guard lock(mutex_);
    pace_ = pace;
  }
  // An interim head (such as "HTTP/1.1 100 Continue") sent as soon as a
  // request's head is read, before its body, whether the client asked for
  // one or not (empty: only when asked).
  void set_early_interim(std::string status_line) {
    std::lock_guard lock(mutex_);
    early_interim_ = std::move(status_line);
  }
  // When set, the handler answers every request (the script is ignored).
  void set_handler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  size_t request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }
  // Blocks until at least n requests were read or the timeout passes.
  bool wait_for_requests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
  }

  void stop() {
    if (stopping_.exchange(true)) return;
    if (accept_thread_.joinable()) accept_thread_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mutex_);
      workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
    ::close(listen_fd_);
  }

 private:
  static constexpr int kPollMs = 10;

  void accept_loop() {
    while (!stopping_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, kPollMs) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      workers_.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
      });
    }
  }

  // Reads up to `most` more bytes into buf; false when the peer closed or we stop.
  bool read_more(int fd, std::string& buf, size_t most = 16384) {
    while (!stopping_) {
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, kPollMs);
      if (r == 0) continue;
      if (r < 0) return false;
      char tmp[16384];
      ssize_t n = ::recv(fd, tmp, std::min(sizeof tmp, most), 0);
      if (n <= 0) return false;
      buf.append(tmp, static_cast<size_t>(n));
      return true;
    }
    return false;
  }

  void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<size_t>(n));
    }
  }

  // Waits this long, or less when the server stops.
  void pause(std::chrono::milliseconds how_long) {
    const auto until = std::chrono::steady_clock::now() + how_long;
    while (!stopping_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(how_long, std::chrono::milliseconds(kPollMs)));
  }

  // Makes the close of fd (by the caller) a reset, not an orderly end.
  static void reset_on_close(int fd) {
    const linger abort_on_close{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  }

  // Holds the connection until the peer closes it or the server stops.
  void hold(int fd) {
    std::string ignored;
    while (read_more(fd, ignored)) ignored.clear();
  }

  static std::string lower(std::string s) {
    std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  }

  void serve(int fd) {
    std::string buf;
    size_t head_end;
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos)
      if (!read_more(fd, buf)) return;

    RecordedRequest req;
    std::string head = buf.substr(0, head_end);
    size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    {
      size_t a = request_line.find(' ');
      size_t b = request_line.rfind(' ');
      req.method = request_line.substr(0, a);
      if (a != std::string::npos && b > a) req.target = request_line.substr(a + 1, b - a - 1);
    }
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
        req.headers.emplace_back(lower(line.substr(0, colon)), value);
      }
      pos = e + 2;
    }
    size_t length = 0;
    if (auto cl = req.header("content-length")) length = std::stoul(*cl);
    const size_t body_start = head_end + 4;
    std::optional<ReadPace> pace;
    std::string early_interim;
    {
      std::lock_guard lock(mutex_);
      pace = pace_;
      early_interim = early_interim_;
    }
    if (!early_interim.empty()) {
      send_all(fd, early_interim + "\r\n\r\n");
    } else if (auto ex = req.header("expect"); ex && lower(*ex) == "100-continue") {
      send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    if (pace) {
      int small = 65536;
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    buf.reserve(std::min(body_start + length, size_t{64} << 20));
    // The pace is kept against the clock: a late wake-up on a loaded machine
    // reads the steps that are due at once, so the rate the client sees does
    // not sink with the scheduler's delays (which would leave its socket
    // full and its byte count standing still for seconds).
    auto next_step = std::chrono::steady_clock::now();
    const auto reset_at = pace && pace->reset_after ? next_step + *pace->reset_after
                                                    : std::chrono::steady_clock::time_point::max();
    while (buf.size() < body_start + length) {
      if (pace && body_start + length - buf.size() > pace->fast_tail) {
        if (buf.size() - body_start >= pace->stop_after) {
          while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
          return;
        }
        next_step += pace->every;
        if (reset_at <= next_step) {
          std::this_thread::sleep_until(reset_at);
          return reset_on_close(fd);
        }
        std::this_thread::sleep_until(next_step);
        const size_t step_end = std::min(buf.size() + pace->bytes, body_start + length);
        while (buf.size() < step_end)
          if (!read_more(fd, buf, step_end - buf.size())) return;
      } else if (!read_more(fd, buf)) {
        return;
      }
    }
    // Large uploads are copied once: a slow copy here is silence the client
    // sees after its last byte went out.
    buf.resize(body_start + length);
    req.body = buf.substr(body_start);
    req.raw = std::move(buf);

    ScriptedReply reply;
    {
      std::unique_lock lock(mutex_);
      if (handler_) {
        Handler h = handler_;
        lock.unlock();
        reply = h(req);
        lock.lock();
      } else if (!script_.empty()) {
        reply = std::move(script_.front());
        script_.pop_front();
      } else {
        reply = default_;
      }
      requests_.push_back(std::move(req));
    }
    arrived_.notify_all();

    pause(reply.delay);
    if (reply.drop) return;
    if (reply.reset) return reset_on_close(fd);
    if (reply.silent) return hold(fd);
    for (size_t i = 0; i < reply.interim_heads; ++i) {
      static constexpr std::string_view kProcessing = "HTTP/1.1 102 Processing\r\n\r\n";
      if (stopping_ || ::send(fd, kProcessing.data(), kProcessing.size(), MSG_NOSIGNAL) !=
                           static_cast<ssize_t>(kProcessing.size()))
        return;
      pause(reply.trickle_every);
    }

    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    bool has_length = false;
    for (const auto& [k, v] : reply.headers) {
      out += k + ": " + v + "\r\n";
      if (lower(k) == "content-length") has_length = true;
    }
    if (!has_length && !reply.no_content_length) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (reply.trickle_head_lines > 0) {
      send_all(fd, "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n");
      for (size_t i = 0; i < reply.trickle_head_lines && !stopping_; ++i) {
        pause(reply.trickle_every);
        const std::string line = "X-Filler: " + std::to_string(i) + "\r\n";
        if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return;
      }
      return;
    }
    out += "Connection: close\r\n\r\n";
    if (reply.stall_after_headers) {
      send_all(fd, out);
      return hold(fd);
    }
    std::string_view body = reply.body;
    if (reply.hold_after_bytes) body = body.substr(0, std::min(body.size(), *reply.hold_after_bytes));
    if (reply.trickle_bytes > 0) {
      send_all(fd, out);
      while (!body.empty() && !stopping_) {
        const size_t n = std::min(body.size(), reply.trickle_bytes);
        if (::send(fd, body.data(), n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return;
        body.remove_prefix(n);
        pause(reply.trickle_every);
      }
    } else {
      out += body;
      send_all(fd, out);
    }
    if (reply.hold_after_bytes) return hold(fd);
    ::shutdown(fd, SHUT_WR);
    hold(fd);  // until the client has read the reply and closed
  }

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::thread> workers_;
  std::deque<ScriptedReply> script_;
  ScriptedReply default_ = ScriptedReply::text(404, "not found");
  Handler handler_;
  std::optional<ReadPace> pace_;
  std::string early_interim_;
  std::vector<RecordedRequest> requests_;
};

// The address of a local port that nothing listens on (it was free a moment
// ago), for connections that must fail.
inline std::string unused_local_url() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

// A local port where a connection is never made: it listens but never
// accepts, and its queue is full from the start, so the kernel drops every
// further SYN and a client waits out its connect limit.
class UnconnectablePort {
 public:
  UnconnectablePort() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 0) != 0)
      throw std::runtime_error("bind/listen");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Fill the queue: connections that complete until one no longer does.
    for (int i = 0; i < 8; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) break;
      fillers_.push_back(fd);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) continue;
      pollfd p{fd, POLLOUT, 0};
      int err = 0;
      socklen_t err_len = sizeof err;
      if (::poll(&p, 1, 200) <= 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len) != 0 || err != 0)
        break;
    }
  }
  ~UnconnectablePort() {
    for (int fd : fillers_) ::close(fd);
    ::close(listen_fd_);
  }
  UnconnectablePort(const UnconnectablePort&) = delete;
  UnconnectablePort& operator=(const UnconnectablePort&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace selvane::testing
