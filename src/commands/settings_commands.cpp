#include "commands/settings_commands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <mutex>
#include <optional>

#include "core/app_state.h"
#include "core/log.h"
#include "core/shown_value.h"
#include "core/trim.h"
#include "shell/autostart.h"

namespace selvane::commands {
namespace {

constexpr std::array<std::string_view, 2> kProviders = {"groq", "ollama"};
constexpr std::array<std::string_view, 3> kDictationModes = {"push_to_talk", "continuous", "toggle"};
constexpr std::array<std::string_view, 6> kStyles = {"chat", "code", "email", "ticket", "default", "document"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// Stores and saves under the settings lock, so every save writes a record
// that was complete in memory and saves never interleave. A change that
// would outgrow settings.json is undone (change_settings).
Result<> change_and_save(AppState& state, SecretStore& secrets, const std::function<void(Settings&)>& change) {
  std::lock_guard lock(state.settings_lock);
  return change_settings(state.settings, change, [&](const Settings& s) {
    return save_settings(s, state.data_dir, secrets);
  });
}

}  // namespace

PairList keep_named_pairs(PairList pairs) {
  std::erase_if(pairs, [](const auto& pair) { return is_blank(pair.first); });
  return pairs;
}

PairList keep_styled_pairs(PairList pairs) {
  std::erase_if(pairs, [](const auto& pair) {
    return is_blank(pair.first) || !one_of(kStyles, trim_white_space(pair.second));
  });
  return pairs;
}

Result<> set_cleanup(AppState& state, SecretStore& secrets, bool enabled) {
  return change_and_save(state, secrets, [&](Settings& s) { s.cleanup = enabled; });
}

Result<> set_ai_format(AppState& state, SecretStore& secrets, bool enabled) {
  return change_and_save(state, secrets, [&](Settings& s) { s.ai_format = enabled; });
}

Result<> set_auto_stop(AppState& state, SecretStore& secrets, float secs) {
  if (std::isinf(secs)) return fail("pause length out of range: the number of seconds is too large");
  // Negative, either zero and not-a-number all turn the auto-stop off.
  const float stored = secs > 0.0f ? secs : 0.0f;
  return change_and_save(state, secrets, [&](Settings& s) { s.auto_stop_silence_secs = stored; });
}

Result<> save_bar_pos(AppState& state, SecretStore& secrets, std::int32_t x, std::int32_t y) {
  return change_and_save(state, secrets, [&](Settings& s) {
    s.bar_x = x;
    s.bar_y = y;
  });
}

Result<> set_dictionary(AppState& state, SecretStore& secrets, PairList pairs) {
  PairList kept = keep_named_pairs(std::move(pairs));
  return change_and_save(state, secrets, [&](Settings& s) { s.dictionary = std::move(kept); });
}

Result<> set_snippets(AppState& state, SecretStore& secrets, PairList pairs) {
  PairList kept = keep_named_pairs(std::move(pairs));
  return change_and_save(state, secrets, [&](Settings& s) { s.snippets = std::move(kept); });
}

Result<> set_app_styles(AppState& state, SecretStore& secrets, PairList pairs) {
  PairList kept = keep_styled_pairs(std::move(pairs));
  return change_and_save(state, secrets, [&](Settings& s) { s.app_styles = std::move(kept); });
}

Result<> set_ai_provider(AppState& state, SecretStore& secrets, const std::string& provider) {
  if (!one_of(kProviders, provider)) return fail("unknown provider: " + shown_value(provider));
  return change_and_save(state, secrets, [&](Settings& s) { s.ai_provider = provider; });
}

Result<> set_ollama_model(AppState& state, SecretStore& secrets, std::string_view model) {
  const std::string_view trimmed = trim_white_space(model);
  // A blank name stores the default model again.
  std::string stored = trimmed.empty() ? Settings::defaults().ollama_model : std::string(trimmed);
  return change_and_save(state, secrets, [&](Settings& s) { s.ollama_model = std::move(stored); });
}

Result<> set_dictation_mode(AppState& state, SecretStore& secrets, const std::string& mode) {
  if (!one_of(kDictationModes, mode)) return fail("unknown dictation mode: " + shown_value(mode));
  return change_and_save(state, secrets, [&](Settings& s) { s.dictation_mode = mode; });
}

Result<> set_autostart(AppState& state, SecretStore& secrets, shell::AutostartFacility& autostart, bool enabled) {
  // The entry is switched first and without the settings lock: a failure
  // leaves the setting and the file as they were.
  if (auto r = autostart.set_enabled(enabled); !r) return r;
  std::optional<bool> kept;  // the setting, when the change was undone
  Result<> saved;
  {
    std::lock_guard lock(state.settings_lock);
    saved = change_settings(
        state.settings, [&](Settings& s) { s.autostart = enabled; },
        [&](const Settings& s) { return save_settings(s, state.data_dir, secrets); },
        [&] { kept = state.settings.autostart; });
  }
  // settings.json could not take the change: the entry follows the setting
  // back, again without the lock.
  if (kept && *kept != enabled) {
    if (auto back = autostart.set_enabled(*kept); !back)
      logf("start at login could not be switched back after a refused change: {}", back.error());
  }
  return saved;
}

std::shared_ptr<const std::string> settings_reply_text(AppState& state) {
  std::uint64_t revision = 0;
  Settings copy;
  {
    SettingsReadHold hold(state.settings_lock);
    revision = state.settings_lock.revision();
    const auto& kept = state.settings_reply;
    if (kept.text && kept.revision == revision) return kept.text;
    copy = state.settings;
  }
  auto text = std::make_shared<const std::string>(settings_reply(copy));
  {
    // Kept only when nothing changed the record while the text was built.
    SettingsReadHold hold(state.settings_lock);
    if (state.settings_lock.revision() == revision) state.settings_reply = {revision, text};
  }
  return text;
}

std::string settings_reply(const Settings& settings) {
  std::string text = serialize_settings_compact(settings);
  // The settings text has no member for the cloud key; the page learns only
  // whether one is saved. A raw `,"` never occurs inside a JSON string, so
  // this finds the member itself.
  constexpr std::string_view kNext = ",\"snippets\":";
  std::size_t at = text.find(kNext);
  if (at == std::string::npos) at = text.size() - 1;
  text.insert(at, cloud_key_is_set(settings.groq_api_key) ? ",\"groq_key\":true" : ",\"groq_key\":false");
  return text;
}

std::string permission_status_json() {
  return R"({"accessibility":"granted","microphone":"granted","relevant":false})";
}

}  // namespace selvane::commands
