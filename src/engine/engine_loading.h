#pragma once
// Loading the effective engine into AppState::loaded_engine, reloading it
// after an engine-related setting changed, and the engine command bodies.
//
// Threads: command bodies, the start-up hook and the download task call these
// on any thread. Callers hold neither settings_lock nor engine_lock.
//
// Locks: loads and reloads are serialised by a process-wide load lock taken
// first (a load started later never installs its engine before an earlier
// one has finished, and the last one reads the settings as they are then).
// Under it, settings_lock is taken briefly (the choice, the save in the
// setters), released, and engine_lock only for the swap or the test of the
// slot. settings_lock and engine_lock are never held together. Models load
// with only the load lock held, so decodes with the old engine go on.
//
// Blocking: a load reads model files for seconds; the setters save the
// settings (file and credential store) and then reload.
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/result.h"
#include "engine/engine.h"
#include "engine/model_status.h"

namespace selvane::engine {

// Loads the effective engine and installs it; an error leaves the slot as it
// was.
Result<> load_engine(const App& app);

// A Groq engine holding the key exactly as received; refuses a blank key.
Result<Engine> new_groq_engine(std::string_view key);

// After a setting changed: keeps a held engine when the effective engine was
// and stays "parakeet", loads the new one when available, else empties the
// slot. The answer is whether the new effective engine is available.
Result<bool> reload_engine(const App& app, std::string_view previous_effective);

// The engine command bodies.
Result<ModelStatus> set_engine(const App& app, const std::string& engine);
ModelStatus model_status(AppState& state);
Result<Availability> set_groq_key(const App& app, const std::string& key);
Result<Availability> set_language(const App& app, const std::string& language);
Result<Availability> set_whisper_fast(const App& app, bool fast);

// A key that a read after start-up found (nullopt: none stored) while the
// key was unknown: it goes into the record, the key becomes known, and the
// engine is loaded again when the effective engine changes or uses the key.
// Nothing happens when the user set a key meanwhile. One log line when a
// key is found (never the key).
void adopt_stored_key(const App& app, std::optional<std::string> key);

}  // namespace selvane::engine
