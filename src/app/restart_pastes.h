#pragma once
// The pastes across a restart. The step before it hands the clipboard over
// (a paste under way first puts the user's text back) and leaves the paste
// queue held through the exec: a paste that started in between would be cut
// off by the new process, and the user's text that its restore was to put
// back would be lost. Only a restart that failed lets the waiting pastes go
// on, and sets the steps up again for the next try.
//
// Threads: the shell's main thread, as the restart runs its steps.
#include <functional>

#include "platform/paste_queue.h"

namespace selvane {

// `hand_over` hands the clipboard over between pastes, leaving the queue as
// its argument says. `pastes` must outlive every restart.
void hold_pastes_through_restart(platform::PasteQueue& pastes,
                                 std::function<void(platform::PasteQueue::ThenPastes)> hand_over);

}  // namespace selvane
