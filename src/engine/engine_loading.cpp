/*
 * A load goes through choice, build and swap: the engine name is worked out under settings_lock,
 * model files are read with neither that lock nor engine_lock held, and the result is exchanged
 * into loaded_engine. The setters go through store_save_reload, which notes the old effective
 * engine, stores and saves the new value, then hands the old name to reload_engine. load_engine
 * and reload_engine take the load lock, which is not recursive, so the functions ending in _locked
 * expect it held and must not call those two.
 */
#include "engine/engine_loading.h"

#include <functional>
#include <mutex>

#include "core/app_state.h"
#include "core/cloud_key_store.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/shown_value.h"
#include "core/trim.h"
#include "engine/engine_choice.h"
#include "engine/groq_transcription.h"
#include "engine/parakeet_bridge.h"
#include "engine/whisper_path.h"

namespace selvane::engine {
namespace {

constexpr const char* kNeedsKey = "groq engine needs an API key — enter it in Settings";
constexpr const char* kKeyControl = "the API key holds control characters";

// Outermost lock of every load and reload; see the header.
std::mutex& load_lock() {
  static std::mutex m;
  return m;
}

std::string current_effective(AppState& state) {
  std::lock_guard lock(state.settings_lock);
  return effective_engine(state.settings, state.data_dir);
}

// Takes the engine name from the caller but reads the key, language and fast flag afresh, under
// short locks of their own. A setting changed since the choice is therefore seen here.
Result<Engine> build_engine(AppState& state, const std::string& effective) {
  if (effective == "groq") {
    std::string key;
    {
      std::lock_guard lock(state.settings_lock);
      key = state.settings.groq_api_key;
    }
    return new_groq_engine(key);
  }
  if (effective == "whisper") {
    std::string language;
    bool fast;
    {
      std::lock_guard lock(state.settings_lock);
      language = state.settings.language;
      fast = use_fast_whisper(state.settings);
    }
    const auto path = whisper_model_path(state.data_dir, language, fast);
    if (!path_exists(path)) return fail("whisper model missing: " + path.string());
    return load_whisper_model(path);
  }
  // Any name other than the two above ends up here, in line with model_present, which also treats
  // other names as Parakeet.
  const auto folder = parakeet_model_dir(state.data_dir);
  if (!path_exists(folder)) return fail("parakeet model missing: " + folder.string());
  auto model = load_parakeet_model(folder);
  if (!model) return fail("load parakeet: " + model.error());
  return Engine(Engine::Parakeet{std::move(*model)});
}

// Steps of load_engine; the caller holds load_lock().
Result<> load_engine_locked(AppState& state) {
  std::string effective;
  {
    std::lock_guard lock(state.settings_lock);
    const Settings& s = state.settings;
    effective = effective_engine(s, state.data_dir);
    if (s.engine == "auto")
      logf("engine 'auto' (lang '{}') resolved to '{}'", shown_value(s.language), shown_value(effective));
    else if (effective != s.engine)
      logf("engine '{}' can't transcribe '{}' — routing to '{}'", shown_value(s.engine), shown_value(s.language),
           shown_value(effective));
  }
  auto engine = build_engine(state, effective);
  if (!engine) return fail(engine.error());
  // Until the swap, a held engine and the new one are both in memory; that is the price of keeping
  // the old one usable when a build fails.
  auto fresh = std::make_shared<Engine>(std::move(*engine));
  std::shared_ptr<Engine> old;
  {
    std::lock_guard lock(state.engine_lock);
    old = std::exchange(state.loaded_engine, std::move(fresh));
  }
  old.reset();  // dropped outside the lock: freeing a model takes a moment
  logf("engine '{}' loaded", shown_value(effective));
  return {};
}

Result<bool> reload_engine_locked(AppState& state, std::string_view previous) {
  // The choice is made anew under the load lock, because another setter may have changed the
  // settings since the caller stored its value.
  const std::string now = current_effective(state);
  const bool available = engine_available(state, now);
  // The Parakeet folder does not depend on the language, so going from "en" to "de" needs no
  // reload. Whisper and Groq get no such shortcut, since their file or key may have changed while
  // the name stayed the same.
  if (previous == "parakeet" && now == "parakeet") {
    std::lock_guard lock(state.engine_lock);
    // An empty slot goes on to the load below, as when the model files arrived after the last
    // attempt.
    if (state.loaded_engine) return available;
  }
  if (available) {
    if (auto loaded = load_engine_locked(state); !loaded) return fail(loaded.error());
    return true;
  }
  // Declared outside the block so that the old engine is released after engine_lock, not under it.
  std::shared_ptr<Engine> old;
  {
    std::lock_guard lock(state.engine_lock);
    old = std::move(state.loaded_engine);
    state.loaded_engine = nullptr;
  }
  return false;
}

// The setters' shared steps: store under the settings lock, save, reload.
// `undone` takes back what `store` did besides the record when settings.json
// could not take the change (change_settings).
Result<bool> store_save_reload(const App& app, const std::function<void(Settings&)>& store,
                               const std::function<void()>& undone = {}) {
  AppState& state = *app.state;
  std::string previous;
  {
    std::lock_guard lock(state.settings_lock);
    // Taken before the store, since the former choice can't be worked out from the changed record.
    previous = effective_engine(state.settings, state.data_dir);
    // The record takes the value even so, but nothing is saved, the loaded engine stays and the
    // caller gets an error.
    if (!app.secrets) {
      store(state.settings);
      return fail("no credential store");
    }
    const auto save = [&](const Settings& s) { return save_settings(s, state.data_dir, *app.secrets); };
    // Store and save share one hold of settings_lock, so two setters can't mix their changes
    // between record and file. A failed save returns before the reload.
    if (auto saved = change_settings(state.settings, store, save, undone); !saved) return fail(saved.error());
  }
  // This call must stay outside the block: a reload takes the load lock first and settings_lock
  // under it, so the reverse order could deadlock.
  return reload_engine(app, previous);
}

}  // namespace

Result<> load_engine(const App& app) {
  std::lock_guard serial(load_lock());
  return load_engine_locked(*app.state);
}

Result<Engine> new_groq_engine(std::string_view key) {
  // The trim serves the test only: a blank key is refused, while " abc" is kept with its space.
  // set_groq_key trims before it stores.
  if (trim_white_space(key).empty()) return fail(kNeedsKey);
  if (key_has_control_characters(key)) return fail(kKeyControl);
  return Engine(Engine::Groq{std::string(key)});
}

Result<bool> reload_engine(const App& app, std::string_view previous_effective) {
  std::lock_guard serial(load_lock());
  return reload_engine_locked(*app.state, previous_effective);
}

Result<ModelStatus> set_engine(const App& app, const std::string& engine) {
  auto available = store_save_reload(app, [&](Settings& s) { s.engine = engine; });
  if (!available) return fail(available.error());
  // When the reload answers true, the slot holds an engine, so one flag serves for both of the
  // last fields.
  return ModelStatus{engine, current_effective(*app.state), *available, *available};
}

ModelStatus model_status(AppState& state) {
  ModelStatus status;
  {
    std::lock_guard lock(state.settings_lock);
    status.engine = state.settings.engine;
    status.effective = effective_engine(state.settings, state.data_dir);
  }
  status.exists = engine_available(state, status.effective);
  std::lock_guard lock(state.engine_lock);
  // This tells that some engine is held, not that it is the effective one. The locks are taken one
  // after another, so a reload in between can make the fields stem from different moments.
  status.loaded = state.loaded_engine != nullptr;
  return status;
}

Result<Availability> set_groq_key(const App& app, const std::string& key) {
  const std::string trimmed(trim_white_space(key));
  // Tested before anything is stored, so a refused key leaves the record, the saved settings and
  // the loaded engine untouched.
  if (key_has_control_characters(trimmed)) return fail(kKeyControl);
  // Starts as true so that the undo step does nothing unless the store step ran and found the key
  // unknown.
  bool was_known = true;
  auto available = store_save_reload(
      app,
      [&](Settings& s) {
        s.groq_api_key = trimmed;
        // The user's own choice: the save writes it even when start-up could
        // not read the stored key.
        if (app.cloud_key) {
          // Must be read before mark_known overwrites it; the undo step goes by this value.
          was_known = app.cloud_key->known();
          app.cloud_key->mark_known();
        }
      },
      [&] {
        // Refused: the record holds what it held, so the stored key is
        // again the one nobody has read, which no save may touch.
        if (app.cloud_key && !was_known) app.cloud_key->mark_unknown();
      });
  if (!available) return fail(available.error());
  return Availability{*available};
}

Result<Availability> set_language(const App& app, const std::string& language) {
  // A new language may change the engine or just the Whisper file: with Whisper set, going from
  // "en" to "ja" needs kWhisperBase instead of an English file.
  auto available = store_save_reload(app, [&](Settings& s) { s.language = language; });
  if (!available) return fail(available.error());
  return Availability{*available};
}

Result<Availability> set_whisper_fast(const App& app, bool fast) {
  auto available = store_save_reload(app, [&](Settings& s) { s.whisper_fast = fast; });
  if (!available) return fail(available.error());
  return Availability{*available};
}

void adopt_stored_key(const App& app, std::optional<std::string> key) {
  if (!app.cloud_key) return;
  AppState& state = *app.state;
  std::string previous, now;
  {
    std::lock_guard lock(state.settings_lock);
    if (app.cloud_key->known()) return;  // the user's choice came first
    // The choice is worked out before and after the key goes in, under one hold of the lock, so no
    // setter's change can slip in between.
    previous = effective_engine(state.settings, state.data_dir);
    state.settings.groq_api_key = key.value_or("");
    app.cloud_key->mark_known();
    now = effective_engine(state.settings, state.data_dir);
  }
  // Finding no key settles the matter too: the record holds an empty key, it counts as known, and
  // no reload is needed.
  if (!key || !cloud_key_is_set(*key)) return;
  log_line("cloud key read from the key store after start-up; it is in use now");
  // Groq set by hand is effective even without a key, so the name may not change although its
  // engine could not be built until now. This function returns nothing, so the reload's result is
  // dropped.
  if (now != previous || now == "groq") (void)reload_engine(app, previous);
}

}  // namespace selvane::engine
