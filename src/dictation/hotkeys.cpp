/*
 * Turns presses and releases of the two hotkeys into session and recording actions. An event goes
 * from the facility's handler to handle_hotkey, which matches it against the two slots and runs
 * that key's routine; the bar buttons share the same actions. The atomics session_active,
 * is_recording and busy in AppState decide what an action does. The released flags make a held key
 * act once: a press uses the flag up and the release sets it again.
 */
#include "dictation/hotkeys.h"

#include <mutex>
#include <optional>

#include "core/app_state.h"
#include "core/events.h"
#include "dictation/dictation_mode.h"
#include "dictation/recording_control.h"
#include "shell/bar_window.h"

namespace selvane::dictation {
namespace {

bool slot_holds(std::mutex& lock, const std::optional<Shortcut>& slot, const Shortcut& shortcut) {
  std::lock_guard guard(lock);
  return slot && *slot == shortcut;
}

void show_hide_key(const App& app, bool pressed) {
  AppState& state = *app.state;
  if (!pressed) {
    state.main_key_released.store(true);
    return;
  }
  // A second press without a release in between does nothing.
  if (!state.main_key_released.exchange(false)) return;
  if (!state.session_active.load()) {
    state.session_active.store(true);
    show_bar(app);
    emit_mode(app, "muted");
    emit_partial(app, "muted");
    return;
  }
  if (state.is_recording.load()) stop_and_transcribe(app);
  state.session_active.store(false);
  hide_bar(app);
}

void dictation_key(const App& app, bool pressed) {
  AppState& state = *app.state;
  if (current_dictation_mode(state) == DictationMode::PushToTalk) {
    if (pressed) {
      // A press dropped because of busy leaves ptt_held false, so the release that follows does
      // nothing either.
      if (state.ptt_held.load() || state.busy.load()) return;
      // Set before the recording starts: the release may come on another thread while
      // start_recording waits, and would be ignored if it found the flag false.
      state.ptt_held.store(true);
      press_push_to_talk(app);
    } else if (state.ptt_held.exchange(false)) {
      release_push_to_talk(app);
    }
    return;
  }
  if (!pressed) {
    state.mute_key_released.store(true);
    return;
  }
  // The flag is used up even if busy then drops the press, so the key must be let go before it can
  // try again.
  if (!state.mute_key_released.exchange(false)) return;
  if (state.session_active.load()) {
    toggle_recording(app);
    return;
  }
  // With no session open, one press opens it and records at once, whereas the show/hide key opens
  // it muted.
  if (state.busy.load()) return;
  state.session_active.store(true);
  show_bar(app);
  start_recording(app);
}

}  // namespace

void handle_hotkey(const App& app, const Shortcut& shortcut, bool pressed) {
  AppState& state = *app.state;
  // The show/hide key wins when both slots hold the same shortcut.
  if (slot_holds(state.main_shortcut_lock, state.main_shortcut, shortcut)) {
    show_hide_key(app, pressed);
    return;
  }
  if (slot_holds(state.mute_shortcut_lock, state.mute_shortcut, shortcut)) dictation_key(app, pressed);
}

void on_global_shortcut(const App& app, const Shortcut& shortcut, platform::ShortcutEvent event) {
  handle_hotkey(app, shortcut, event == platform::ShortcutEvent::Pressed);
}

platform::ShortcutHandler make_shortcut_handler(const App* app) {
  return [app](const Shortcut& shortcut, platform::ShortcutEvent event) {
    // The state is looked up at each event through the captured pointer; events that come while it
    // is null are dropped.
    if (app->state != nullptr) on_global_shortcut(*app, shortcut, event);
  };
}

void toggle_recording(const App& app) {
  AppState& state = *app.state;
  // is_recording is read before busy: a stop sets busy before it clears
  // is_recording, so a recording seen as over is also seen as busy.
  const bool recording = state.is_recording.load();
  if (!state.session_active.load() || state.busy.load()) return;
  if (recording)
    stop_and_transcribe(app);
  else
    start_recording(app);
}

void press_push_to_talk(const App& app) {
  AppState& state = *app.state;
  const bool was_active = state.session_active.load();
  // Remembered for the release, which closes only a session that this press opened. If the bar was
  // already showing, the release ends the recording and leaves the bar there.
  state.active_before_ptt.store(was_active);
  if (!was_active) {
    state.session_active.store(true);
    show_bar(app);
  }
  start_recording(app);
}

void release_push_to_talk(const App& app) {
  AppState& state = *app.state;
  stop_and_transcribe(app);
  if (!state.active_before_ptt.load()) {
    state.session_active.store(false);
    hide_bar(app);
  }
}

void bar_mute(const App& app) { toggle_recording(app); }

void bar_close(const App& app) {
  AppState& state = *app.state;
  if (state.is_recording.load()) stop_and_transcribe(app);
  state.session_active.store(false);
  hide_bar(app);
}

}  // namespace selvane::dictation
