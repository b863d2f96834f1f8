/*
 * Registers a pair of restart steps: one drops the shortcut facility, the other builds a new one
 * after a failed restart and logs each hotkey that could not be resumed.
 */
#include "app/restart_hotkeys.h"

#include <utility>

#include "app/hotkey_failure.h"
#include "core/log.h"
#include "dictation/hotkey_registration.h"
#include "dictation/services.h"
#include "shell/restart_target.h"

namespace selvane {

void let_go_of_hotkeys_for_restart(const App& app, std::unique_ptr<platform::GlobalShortcuts>& facility,
                                   StartShortcuts start) {
  shell::add_before_restart([app, &facility] {
    // Cleared before the reset, so the services never point at a destroyed facility.
    dictation::services(app).shortcuts = nullptr;
    facility.reset();
  });
  shell::add_after_failed_restart([app, &facility, start = std::move(start)] {
    if (auto started = start()) {
      facility = std::move(*started);
      dictation::services(app).shortcuts = facility.get();
      // Nobody sees a hotkey that is gone but in the log: say so as
      // start-up does.
      const auto resumed = dictation::resume_shortcuts(app);
      if (!resumed.show) log_hotkey_registration_failed(kShowHideHotkey, resumed.show.error());
      if (!resumed.mute) log_hotkey_registration_failed(kMuteHotkey, resumed.mute.error());
    } else {
      logf("global shortcuts unavailable: {}", started.error());
    }
    // Reached on both outcomes: the next try has its steps even without a facility, where
    // resetting the empty pointer does nothing.
    let_go_of_hotkeys_for_restart(app, facility, start);
  });
}

}  // namespace selvane
