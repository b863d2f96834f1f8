#pragma once
// The two global hotkeys' state machine and the dictation modes, and the
// bar buttons that share its actions.
//
// handle_hotkey / on_global_shortcut: presses on the main thread, releases
// on the global-shortcut facility's release thread, possibly at the same
// time as main-thread work. They hold a slot lock only while comparing and
// never call the facility (it calls them under its own table lock). Flags
// are changed by atomic exchanges and stores. A press may wait inside
// start_recording while a decode holds the engine lock.
// toggle_recording, press_push_to_talk: the main thread (they may show the
// bar). release_push_to_talk, bar_close: any thread (the bar is hidden
// through a post to the main loop). bar_mute: the main thread.
#include "core/app.h"
#include "core/shortcut.h"
#include "platform/global_shortcuts.h"

namespace selvane::dictation {

void handle_hotkey(const App& app, const Shortcut& shortcut, bool pressed);

// The facility's handler: a press or a release of a registered shortcut.
void on_global_shortcut(const App& app, const Shortcut& shortcut, platform::ShortcutEvent event);

// The handler to give the global-shortcut facility when it is made; `app`
// must be filled in before the first hotkey is registered and live as long
// as the facility.
platform::ShortcutHandler make_shortcut_handler(const App* app);

void toggle_recording(const App& app);
void press_push_to_talk(const App& app);
void release_push_to_talk(const App& app);

// Page commands of the bar's microphone and close buttons.
void bar_mute(const App& app);
void bar_close(const App& app);

}  // namespace selvane::dictation
