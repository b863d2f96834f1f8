#pragma once
// The bodies of the plain settings commands: each setter changes one field
// (or one list) of the Settings record and saves settings.json at once.
//
// Threads: any thread (the dispatcher runs them on the shell's main thread,
// save_bar_pos on a saving thread of its own: see bar_position_saves.h).
// A setter takes AppState::settings_lock, stores, saves while still holding
// it (file I/O and a credential-store round trip, so it blocks for that
// long) and releases it. A failed save is returned and the new value stays
// in memory; the next successful save writes it. A value that would make
// settings.json larger than its reader takes is refused and undone
// (change_settings). No other lock is taken;
// set_autostart calls the start-at-login facility before taking the lock.
// None of them logs.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/settings.h"

namespace selvane {
class AppState;
namespace shell {
class AutostartFacility;
}
}  // namespace selvane

namespace selvane::commands {

Result<> set_cleanup(AppState& state, SecretStore& secrets, bool enabled);
Result<> set_ai_format(AppState& state, SecretStore& secrets, bool enabled);
// Stores secs when above 0, else 0. An infinite value (a page number too
// large for a 32-bit float) is refused and nothing is stored: settings.json
// has no form for it.
Result<> set_auto_stop(AppState& state, SecretStore& secrets, float secs);
Result<> save_bar_pos(AppState& state, SecretStore& secrets, std::int32_t x, std::int32_t y);
// Keep the pairs whose first string is not blank, untouched and in order.
Result<> set_dictionary(AppState& state, SecretStore& secrets, PairList pairs);
Result<> set_snippets(AppState& state, SecretStore& secrets, PairList pairs);
// Keep the pairs with a non-blank key whose style, trimmed, is a style name.
Result<> set_app_styles(AppState& state, SecretStore& secrets, PairList pairs);
// Error "unknown provider: {provider}" outside "groq" / "ollama".
Result<> set_ai_provider(AppState& state, SecretStore& secrets, const std::string& provider);
// Stored trimmed; blank stores the default model name.
Result<> set_ollama_model(AppState& state, SecretStore& secrets, std::string_view model);
// Error "unknown dictation mode: {mode}" outside the three modes.
Result<> set_dictation_mode(AppState& state, SecretStore& secrets, const std::string& mode);
// Switches start at login first; its failure is returned before anything
// is stored. Asked on every call, also when the value does not change.
Result<> set_autostart(AppState& state, SecretStore& secrets, shell::AutostartFacility& autostart, bool enabled);

// The get_settings reply text for the record as it is now. Kept in the
// AppState until the record changes (any hold of the settings lock but a
// read-only one), so a poll of unchanged settings costs no copy and no
// serialising. The lock is held only to look and to copy, never while the
// text is built.
std::shared_ptr<const std::string> settings_reply_text(AppState& state);

// The get_settings reply: the record's compact form with, in the cloud key's
// place (after dictionary), "groq_key": whether a key is saved. The key
// itself is never in it.
std::string settings_reply(const Settings& settings);

// {"accessibility":"granted","microphone":"granted","relevant":false}:
// no permission on this desktop needs the user's attention.
std::string permission_status_json();

// Pair filters of the setters (pure).
PairList keep_named_pairs(PairList pairs);
PairList keep_styled_pairs(PairList pairs);

}  // namespace selvane::commands
