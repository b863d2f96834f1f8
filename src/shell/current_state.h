#pragma once
// What the core currently holds, as the pages see it: the last payload
// broadcast of each event that describes a state rather than a moment —
// "selvane://state", and for the bar "selvane://mode" and
// "selvane://haslast". A page that starts listening to one of them after it
// went out (a page still loading at start-up, a page loaded again after its
// web process ended) is given the last one at once, so it shows what the
// core holds instead of its own start-up look. Only the last of each is
// kept: it is the current one. Moments (levels, partial texts, download
// progress) are not kept.
//
// Not thread-safe: the shell touches it where it delivers events (its main
// thread; the fake under its lock).
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace selvane::shell {

class CurrentState {
 public:
  // Every broadcast passes through here, in the order it is delivered.
  void note_broadcast(std::string_view event, const std::string& payload_json);
  // What a page that starts listening to `event` now is given at once.
  std::optional<std::string> for_new_listener(std::string_view event) const;

 private:
  std::map<std::string, std::string, std::less<>> last_;
};

}  // namespace selvane::shell
