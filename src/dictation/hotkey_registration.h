#pragma once
// Registering the two hotkeys with the global-shortcut facility, and the
// page commands that change, suspend and resume them.
//
// Threads: any thread except inside the facility's handler (they call the
// facility, which takes its table lock and waits for the display server).
// A slot lock is held only to read or replace the slot, never while the
// facility is called; the two slot locks are never held together.
// set_hotkey and set_mute_hotkey then take the settings lock and save
// settings.json under it; a key that settings.json could not hold is undone
// and the old one registered again, after the lock is let go.
// resume_shortcuts copies the settings under it.
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/result.h"

namespace selvane::dictation {

// is_mute false: the show/hide key (main slot, "Show" in the log); true:
// the dictation key (mute slot, "Mute").
Result<> register_hotkey(const App& app, std::string_view accelerator, bool is_mute);

Result<> set_hotkey(const App& app, const std::string& hotkey);
Result<> set_mute_hotkey(const App& app, const std::string& hotkey);
void suspend_shortcuts(const App& app);

// What registering the two stored hotkeys again gave. The page command drops
// both; a restart that failed logs them as start-up does.
struct ResumedShortcuts {
  Result<> show;  // the show/hide key, registered first
  Result<> mute;  // the dictation key
};
ResumedShortcuts resume_shortcuts(const App& app);

}  // namespace selvane::dictation
