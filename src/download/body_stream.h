#pragma once
// One model download's transfer: a GET that follows redirects, judged by the
// head of its reply (status and announced length, read from the header lines
// as they arrive), with the progress events and the bounds of ModelSources.
//
// Threads: blocks the calling thread for the whole transfer; the sink's
// functions and the progress events run on that thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "download/file_download.h"
#include "download/model_sources.h"

namespace selvane::download {

struct BodySink {
  // The body begins: a reply with a success status arrived. An error stops
  // the transfer.
  std::function<Result<void>()> begin;
  // One piece of the body. An error stops the transfer.
  std::function<Result<void>(const char* data, std::size_t size)> write;
};

struct StreamOutcome {
  bool started = false;  // the body began (begin ran)
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;  // the announced length, when readable
  // Why the transfer ended early: "http status: " and the code, the client's
  // text, the sink's error, or one of the bounds.
  Result<void> result;
};

// Streams `url` into the sink. A reply longer than `max_bytes`, one that
// delivers less than the speed floor over a whole window, and one that ends
// before its announced length all fail.
StreamOutcome stream_body(const std::string& url, const ModelSources& limits, const EmitProgress& emit,
                          std::optional<std::uint64_t> max_bytes, const BodySink& sink);

}  // namespace selvane::download
