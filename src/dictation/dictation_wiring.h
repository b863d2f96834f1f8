#pragma once
// What start-up plugs in from this area: the command bodies, the two
// hotkey registrations of the setup hook, and (hotkeys.h) the handler for
// the global-shortcut facility.
//
// Start-up, on the main thread, before the first hotkey or page call:
//   static dictation::Services services;        // fill shortcuts, paster,
//                                               // foreground, make_detector
//   app.dictation = &services;
//   dictation::add_command_bodies(bodies);
//   hooks.register_main_hotkey = dictation::register_show_hotkey;
//   hooks.register_mute_hotkey = dictation::register_dictation_hotkey;
// and the facility is made with dictation::make_shortcut_handler(&app).
#include <string>

#include "core/app.h"
#include "core/result.h"

namespace selvane::commands {
struct CommandBodies;
}

namespace selvane::dictation {

// set_hotkey, set_mute_hotkey, suspend_shortcuts, resume_shortcuts,
// bar_mute, bar_close and bar_insert_last.
void add_command_bodies(commands::CommandBodies& bodies);

// register_hotkey for the main slot and for the mute slot.
Result<> register_show_hotkey(const App& app, const std::string& accelerator);
Result<> register_dictation_hotkey(const App& app, const std::string& accelerator);

}  // namespace selvane::dictation
