#pragma once
// The program's current state as the pages see it: the last
// "selvane://state" payload broadcast. A page that starts listening to that
// event after it went out (a page still loading at start-up, a page loaded
// again) is given this one at once, so a state sent before any page
// listened is not lost. Only the last one is kept: it is the current state.
//
// Not thread-safe: the shell touches it where it delivers events (its main
// thread; the fake under its lock).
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
  std::optional<std::string> state_payload_;
};

}  // namespace selvane::shell
