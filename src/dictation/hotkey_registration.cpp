#include "dictation/hotkey_registration.h"

#include <mutex>
#include <optional>

#include "core/app_state.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/shown_value.h"
#include "dictation/services.h"
#include "platform/accelerator.h"
#include "platform/global_shortcuts.h"

namespace selvane::dictation {
namespace {

struct Slot {
  std::mutex& lock;
  std::optional<Shortcut>& shortcut;
};

Slot slot_of(AppState& state, bool is_mute) {
  if (is_mute) return {state.mute_shortcut_lock, state.mute_shortcut};
  return {state.main_shortcut_lock, state.main_shortcut};
}

std::optional<Shortcut> copy_slot(Slot slot) {
  std::lock_guard lock(slot.lock);
  return slot.shortcut;
}

Result<> set_and_save(const App& app, const std::string& hotkey, bool is_mute) {
  if (auto registered = register_hotkey(app, hotkey, is_mute); !registered) return registered;
  AppState& state = *app.state;
  std::string kept;  // the key in use before, when the change was undone
  Result<> saved;
  {
    std::lock_guard lock(state.settings_lock);
    std::string& field = is_mute ? state.settings.mute_hotkey : state.settings.hotkey;
    if (app.secrets == nullptr) {
      field = hotkey;
      return fail("no credential store");
    }
    const std::string before = field;
    saved = change_settings(state.settings, [&](Settings& s) { (is_mute ? s.mute_hotkey : s.hotkey) = hotkey; },
                            [&](const Settings& s) { return save_settings(s, state.data_dir, *app.secrets); });
    if (!saved && field == before && before != hotkey) kept = before;
  }
  // settings.json could not hold the new key: the old one is in use again,
  // as the setting says. The registration runs without the settings lock.
  if (!kept.empty()) (void)register_hotkey(app, kept, is_mute);
  return saved;
}

}  // namespace

Result<> register_hotkey(const App& app, std::string_view accelerator, bool is_mute) {
  AppState& state = *app.state;
  GlobalShortcuts* facility = services(app).shortcuts;

  auto parsed = platform::parse_accelerator(accelerator);
  if (!parsed) return fail(fmt::format("unrecognized hotkey \"{}\": {}", shown_value(accelerator), parsed.error()));

  // Two hotkeys clash when they land on one key under the layout in use,
  // and when they are one combination by name ("Ctrl+M", "Ctrl+KeyM"),
  // which the facility and the handler cannot tell apart. The slot lock is
  // let go before the facility is asked.
  std::optional<Shortcut> other = copy_slot(slot_of(state, !is_mute));
  if (other && (*other == *parsed || (facility && facility->same_key(*other, *parsed))))
    return fail(fmt::format("\"{}\" is already used by the other Selvane hotkey", shown_value(accelerator)));

  Slot slot = slot_of(state, is_mute);
  std::optional<Shortcut> previous;
  {
    std::lock_guard lock(slot.lock);
    previous = std::exchange(slot.shortcut, std::nullopt);
  }
  if (previous && facility) (void)facility->unregister_shortcut(*previous);

  Result<> registered = facility ? facility->register_shortcut(*parsed) : fail("no global-shortcut facility");
  if (!registered)
    return fail(fmt::format("hotkey \"{}\" unavailable ({}) — another app may own it", shown_value(accelerator),
                            registered.error()));
  {
    std::lock_guard lock(slot.lock);
    slot.shortcut = *parsed;
  }
  logf("{} hotkey {} registered OK", is_mute ? "Mute" : "Show", shown_value(accelerator));
  return {};
}

Result<> set_hotkey(const App& app, const std::string& hotkey) { return set_and_save(app, hotkey, false); }

Result<> set_mute_hotkey(const App& app, const std::string& hotkey) { return set_and_save(app, hotkey, true); }

void suspend_shortcuts(const App& app) {
  AppState& state = *app.state;
  GlobalShortcuts* facility = services(app).shortcuts;
  for (bool is_mute : {false, true}) {
    std::optional<Shortcut> held = copy_slot(slot_of(state, is_mute));
    if (held && facility) (void)facility->unregister_shortcut(*held);
  }
}

ResumedShortcuts resume_shortcuts(const App& app) {
  std::string hotkey, mute_hotkey;
  {
    std::lock_guard lock(app.state->settings_lock);
    hotkey = app.state->settings.hotkey;
    mute_hotkey = app.state->settings.mute_hotkey;
  }
  ResumedShortcuts resumed;
  resumed.show = register_hotkey(app, hotkey, false);
  resumed.mute = register_hotkey(app, mute_hotkey, true);
  return resumed;
}

}  // namespace selvane::dictation
