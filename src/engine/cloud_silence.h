#pragma once
// CloudSilence: what the requests of one dictation learned about a cloud
// service that did not answer: a request that waited out one of its limits
// (no connection within the connect limit, a stalled upload or reply, no
// reply within its wait, a trickle below the speed floor), or that failed
// before any connection only after a wait (net::cost_a_wait), as when a
// name server never answers and the system's resolver gives up with "could
// not resolve host". Such a service is taken as gone for the rest of that
// dictation: its later requests end at once with the same error instead of
// each waiting again, so a dead server costs one wait per dictation, not one
// per segment. Any other failure says nothing of the kind: one that came at
// once (a refused connection, a name the name server says does not exist),
// or a connection closed or reset once made, however long after (a link
// that died while the reply was awaited). The next request is sent as
// usual, so a blip loses one piece, not the recording. Nor does an answer
// that is an error (a status of 400 or more, a bad key).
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
