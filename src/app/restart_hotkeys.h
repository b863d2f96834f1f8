#pragma once
// The hotkeys across a restart. The new program grabs the same keys, so the
// step before the restart ends the global-shortcut facility (its display
// connection goes, and every grab with it). A restart that failed starts a
// facility again and registers both hotkeys from the settings, as
// resume_shortcuts does, so the program goes on as it was; then it sets the
// steps up again for the next try.
//
// Threads: the shell's main thread (start-up, and the restart's steps). The
// facility pointer of the dictation services is replaced only there, and
// read there only (start-up and the hotkey commands).
#include <functional>
#include <memory>

#include "core/app.h"
#include "core/result.h"
#include "platform/global_shortcuts.h"

namespace selvane {

using StartShortcuts = std::function<Result<std::unique_ptr<platform::GlobalShortcuts>>()>;

// `facility` holds the running facility (the services point at it) and must
// outlive every restart; `start` makes a new one, as start-up did.
void let_go_of_hotkeys_for_restart(const App& app, std::unique_ptr<platform::GlobalShortcuts>& facility,
                                   StartShortcuts start);

}  // namespace selvane
