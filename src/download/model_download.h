#pragma once
// The download_model command body: fetches the effective engine's model
// files into the models folder and loads the engine. A model that is present
// and loads is not fetched again; one that is present but fails to load is.
//
// Threads: runs on the command's own task thread and blocks it for the whole
// download (minutes). Takes settings_lock only to read the settings at the
// start; progress events go out from the same thread. Only one download runs
// at a time: a second call while one runs is refused at once, and so is a
// download while another running instance of the program downloads into the
// same models folder. A start-up pass clearing the folder is waited for.
#include <filesystem>
#include <string>

#include "core/app.h"
#include "core/result.h"
#include "download/file_download.h"
#include "download/model_sources.h"

namespace selvane::download {

inline constexpr const char* kAlreadyDownloaded = "already downloaded";
inline constexpr const char* kDownloaded = "downloaded";
inline constexpr const char* kDownloadRunning = "a model download is already running";

// Success text "already downloaded" or "downloaded", or the error text.
Result<std::string> download_model(const App& app, const ModelSources& sources);
Result<std::string> download_model(const App& app);

// The blocking download: the Parakeet archive for any effective engine but
// "whisper", else the Whisper file for the language and fast flag.
Result<void> run_model_download(const EmitProgress& emit, const std::filesystem::path& data_dir,
                                const std::string& effective, const std::string& language, bool fast,
                                const ModelSources& sources);

}  // namespace selvane::download
