#pragma once
// Downloads of the two kinds of model source. Both block the calling thread
// for the whole transfer and send progress through `emit` from that thread.
#include <filesystem>
#include <functional>
#include <string>

#include "core/result.h"
#include "download/model_sources.h"

namespace selvane::download {

using EmitProgress = std::function<void(const std::string& payload_json)>;

// Streams `url` into `destination` with the extension replaced by "part",
// checks the file's SHA-1 against `expected_sha1`, then renames it over the
// destination. A transfer error leaves the partial file; a digest mismatch
// removes it.
Result<void> download_file(const EmitProgress& emit, const std::string& url,
                           const std::filesystem::path& destination,
                           const std::string& expected_sha1, const ModelSources& limits);

// Streams the gzip-compressed tar archive at `url` into `models_dir`. Only
// directories and regular files under `model_folder_name`/ are accepted; the
// archive is unpacked into a staging folder and moved into place when whole.
// On failure the staging folder and models_dir/model_folder_name are removed.
Result<void> download_and_extract(const EmitProgress& emit, const std::string& url,
                                  const std::filesystem::path& models_dir,
                                  const std::string& model_folder_name,
                                  const ModelSources& limits);

}  // namespace selvane::download
