/*
 * Pairs a step that hands the clipboard over and stops the pastes with one that resumes them and
 * registers both again after a failed restart.
 */
#include "app/restart_pastes.h"

#include <utility>

#include "shell/restart_target.h"

namespace selvane {

void hold_pastes_through_restart(platform::PasteQueue& pastes,
                                 std::function<void(platform::PasteQueue::ThenPastes)> hand_over) {
  shell::add_before_restart([hand_over] { hand_over(platform::PasteQueue::ThenPastes::Stop); });
  shell::add_after_failed_restart([&pastes, hand_over = std::move(hand_over)] {
    pastes.resume();
    hold_pastes_through_restart(pastes, hand_over);
  });
}

}  // namespace selvane
