#include "download/body_stream.h"

#include <chrono>

#include <fmt/format.h>

#include "download/download_progress.h"
#include "download/response_head.h"
#include "net/http_client.h"

namespace selvane::download {

StreamOutcome stream_body(const std::string& url, const ModelSources& limits, const EmitProgress& emit,
                          std::optional<std::uint64_t> max_bytes, const BodySink& sink) {
  StreamOutcome out;
  ResponseHead head;
  std::optional<ProgressReader> progress;
  std::optional<std::string> stop;  // why we ended the transfer ourselves

  net::HttpRequest request;
  request.url = url;
  request.follow_redirects = true;
  request.connect_timeout = limits.connect_timeout;
  request.stall_timeout = limits.stall_timeout;
  // The client's speed floor, with the download's own text: the reply's head
  // lines count with its body, so a head that trickles in ends too.
  request.min_bytes_per_second = limits.min_bytes_per_second;
  request.slow_window = limits.slow_window;
  request.slow_text = fmt::format("the download is too slow: less than {} bytes a second for {} s",
                                  limits.min_bytes_per_second,
                                  std::chrono::duration<double>(limits.slow_window).count());
  request.ca_file = limits.ca_file;
  // The length is read from the head here, so that one the client could not
  // parse is no length instead of a failure. The body ends at the announced
  // length, or else where the server ends it (it closes the connection after
  // one reply).
  request.ignore_content_length = true;
  request.headers.emplace_back("Connection", "close");

  auto begin = [&]() -> bool {
    if (head.status() >= 400) {
      stop = fmt::format("http status: {}", head.status());
      return false;
    }
    out.started = true;
    out.total = head.length();
    progress.emplace(out.total, emit);
    if (sink.begin) {
      if (auto begun = sink.begin(); !begun) {
        stop = begun.error();
        return false;
      }
    }
    return true;
  };

  net::HttpStreamHandlers handlers;
  handlers.on_header_line = [&](std::string_view line) {
    if (!head.feed(line)) return true;
    // One body per transfer: the head parser agrees with the client about
    // which replies it follows, so a second body head would be a fault here;
    // it must never open the output a second time.
    if (out.started) {
      stop = "the download's reply began twice";
      return false;
    }
    return begin();
  };
  bool whole = false;  // the announced length arrived
  handlers.on_data = [&](const char* data, std::size_t n) {
    if (!out.started && !begin()) return false;
    // What comes past the announced length is not part of the body.
    if (out.total && out.done + n > *out.total) n = static_cast<std::size_t>(*out.total - out.done);
    if (max_bytes && out.done + n > *max_bytes) {
      stop = fmt::format("the download is larger than its known size of {} bytes", *max_bytes);
      return false;
    }
    if (auto written = sink.write(data, n); !written) {
      stop = written.error();
      return false;
    }
    out.done += n;
    progress->on_read(n);
    // The body is whole: end here rather than wait for the server to close.
    if (out.total && out.done == *out.total) {
      whole = true;
      return false;
    }
    return true;
  };

  auto sent = net::http_stream(request, handlers);
  if (stop) {
    out.result = fail(*stop);
    return out;
  }
  if (!sent && !whole) {
    out.result = fail(sent.error());
    return out;
  }
  if (!out.started && !begin()) {  // a reply without a body
    out.result = fail(*stop);
    return out;
  }
  if (out.total && out.done < *out.total) {
    out.result = fail(fmt::format("the reply ended after {} of {} bytes", out.done, *out.total));
    return out;
  }
  progress->on_read(0);  // end of body
  return out;
}

}  // namespace selvane::download
