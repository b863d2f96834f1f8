#include "shell/current_state.h"

#include "core/events.h"

namespace selvane::shell {

void CurrentState::note_broadcast(std::string_view event, const std::string& payload_json) {
  if (event == event::kState) state_payload_ = payload_json;
}

std::optional<std::string> CurrentState::for_new_listener(std::string_view event) const {
  if (event != event::kState) return std::nullopt;
  return state_payload_;
}

}  // namespace selvane::shell
