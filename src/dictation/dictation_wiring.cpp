/*
 * Adapts this area's functions to the signatures start-up plugs in. The lambdas take their
 * arguments by value and forward them, and the two register functions fix the is_mute argument of
 * register_hotkey.
 */
#include "dictation/dictation_wiring.h"

#include "commands/command_bodies.h"
#include "dictation/hotkey_registration.h"
#include "dictation/hotkeys.h"
#include "dictation/text_injection.h"

namespace selvane::dictation {

void add_command_bodies(commands::CommandBodies& bodies) {
  // Inside the lambda, set_hotkey names the function of this namespace, not the member being
  // assigned, so the call does not recurse.
  bodies.set_hotkey = [](App app, std::string hotkey) { return set_hotkey(app, hotkey); };
  bodies.set_mute_hotkey = [](App app, std::string hotkey) { return set_mute_hotkey(app, hotkey); };
  bodies.suspend_shortcuts = [](App app) { suspend_shortcuts(app); };
  bodies.resume_shortcuts = [](App app) { (void)resume_shortcuts(app); };
  bodies.bar_mute = [](App app) { bar_mute(app); };
  bodies.bar_close = [](App app) { bar_close(app); };
  bodies.bar_insert_last = [](App app) { bar_insert_last(app); };
}

Result<> register_show_hotkey(const App& app, const std::string& accelerator) {
  return register_hotkey(app, accelerator, false);
}

Result<> register_dictation_hotkey(const App& app, const std::string& accelerator) {
  return register_hotkey(app, accelerator, true);
}

}  // namespace selvane::dictation
