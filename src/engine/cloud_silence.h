#pragma once
// CloudSilence: what the requests of one dictation learned about a cloud
// service that did not answer (no connection, a stalled upload, no reply
// within its wait, a reply that stopped). Such a service is taken as gone
// for the rest of that dictation: its later requests end at once with the
// same error instead of each waiting out the limits again, so a dead server
// costs one wait per dictation, not one per segment. An answer that is an
// error (a status of 400 or more, a bad key) says nothing of the kind.
//
// Threads: any; one mutex, held only to read or set the error.
#include <mutex>
#include <optional>
#include <string>

namespace selvane::engine {

class CloudSilence {
 public:
  // The error of the first request that went unanswered, if one did.
  std::optional<std::string> error() const;
  // Keeps the first error noted.
  void note(const std::string& error);

 private:
  mutable std::mutex m_;
  std::optional<std::string> error_;
};

}  // namespace selvane::engine
