/*
 * Keeps the latest payload of three chosen events, each replacing the one before it; other events
 * are dropped on entry, so asking for one of them gives nullopt, as does asking before the first
 * broadcast.
 */
#include "shell/current_state.h"

#include <array>
#include <algorithm>

#include "core/events.h"

namespace selvane::shell {
namespace {

constexpr std::array kKept = {event::kState, event::kMode, event::kHasLast};

bool kept(std::string_view event) { return std::ranges::find(kKept, event) != kKept.end(); }

}  // namespace

void CurrentState::note_broadcast(std::string_view event, const std::string& payload_json) {
  if (!kept(event)) return;
  if (auto it = last_.find(event); it != last_.end()) it->second = payload_json;
  else last_.emplace(event, payload_json);
}

std::optional<std::string> CurrentState::for_new_listener(std::string_view event) const {
  auto it = last_.find(event);
  if (it == last_.end()) return std::nullopt;
  return it->second;
}

}  // namespace selvane::shell
