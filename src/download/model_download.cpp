/*
 * Runs the model download command: read the settings, claim the single running slot, see whether
 * the model already loads, then fetch and load it. Two exclusions nest: g_running refuses a second
 * call in this process, and the folder lock taken in run_model_download keeps other instances out.
 */
#include "download/model_download.h"

#include <atomic>

#include <fmt/format.h>

#include "core/app_state.h"
#include "core/events.h"
#include "download/models_folder_lock.h"
#include "engine/engine_choice.h"
#include "engine/engine_loading.h"

namespace selvane::download {
namespace {

std::atomic<bool> g_running{false};

struct RunningGuard {
  // exchange returns the earlier value, so only the caller that turned false into true owns the
  // slot. A refused caller must leave the flag alone on destruction, or it would free the slot of
  // the running download.
  bool owned = !g_running.exchange(true);
  ~RunningGuard() {
    if (owned) g_running = false;
  }
};

}  // namespace

Result<void> run_model_download(const EmitProgress& emit, const std::filesystem::path& data_dir,
                                const std::string& effective, const std::string& language, bool fast,
                                const ModelSources& sources) {
  const auto models = data_dir / engine::kModelsDir;
  std::error_code ec;
  // The folder must exist before the lock is taken on it; one that is already there is no error.
  std::filesystem::create_directories(models, ec);
  if (ec) return fail(fmt::format("{} (os error {})", ec.message(), ec.value()));
  // Another running instance of the program may be downloading into the
  // same folder.
  const auto lock = ModelsFolderLock::take(models);
  // Once taken, the lock lives until this function returns, so it covers the transfer and the
  // install.
  if (!lock) return fail(kDownloadRunning);
  if (effective != "whisper") {
    return download_and_extract(emit, sources.parakeet_archive, models,
                                std::string(engine::kParakeetDir), sources);
  }
  const auto destination = engine::whisper_model_path(data_dir, language, fast);
  // One name serves three uses: the local file, the last part of the URL and the key of the digest
  // table.
  const std::string name = destination.filename().string();
  const auto known = sources.whisper_files.find(name);
  return download_file(emit, sources.whisper_base + "/" + name, destination,
                       known == sources.whisper_files.end() ? KnownFile{} : known->second, sources);
}

Result<std::string> download_model(const App& app, const ModelSources& sources) {
  AppState& state = *app.state;
  std::string effective, language;
  bool fast = false;
  {
    // Copies the three values under one lock, so they belong to the same settings, and frees it
    // before the long transfer.
    std::lock_guard lock(state.settings_lock);
    effective = engine::effective_engine(state.settings, state.data_dir);
    language = state.settings.language;
    fast = engine::use_fast_whisper(state.settings);
  }
  // run_model_download takes any engine but "whisper" for the Parakeet archive, so groq has to
  // leave here.
  if (effective == "groq") return fail("groq has no model to download — enter your API key in Settings");

  // Held to the end of the function, so loading the engine counts as part of the running download.
  RunningGuard guard;
  if (!guard.owned) return fail(kDownloadRunning);

  // A model that is there but does not load is downloaded again: the new
  // files replace it.
  if (engine::model_present(state.data_dir, effective, language, fast) && engine::load_engine(app))
    return std::string(kAlreadyDownloaded);
  emit_state(*app.events, "downloading", effective);
  EventSink* events = app.events;
  auto emit = [events](const std::string& payload) {
    events->emit_all(event::kDownloadProgress, payload);
  };
  if (auto done = run_model_download(emit, state.data_dir, effective, language, fast, sources); !done)
    return fail(done.error());
  if (auto loaded = engine::load_engine(app); !loaded) return fail(loaded.error());
  emit_state(*app.events, "idle", "model ready");
  return std::string(kDownloaded);
}

Result<std::string> download_model(const App& app) {
  return download_model(app, default_model_sources());
}

}  // namespace selvane::download
