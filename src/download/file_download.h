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
// checks the file's SHA-1 against the expected one, then renames it over the
// destination. A file without a known digest is refused before any request;
// a body that passes the known size is stopped. Any failure after the
// partial file was made removes it.
Result<void> download_file(const EmitProgress& emit, const std::string& url,
                           const std::filesystem::path& destination, const KnownFile& expected,
                           const ModelSources& limits);

// Streams the gzip-compressed tar archive at `url` into `models_dir`. The
// directories and regular files under `model_folder_name`/ are unpacked into
// a staging folder and replace models_dir/model_folder_name once the whole
// archive was unpacked. The root entry and other entries outside the model
// folder are skipped; entries that climb out with "..", absolute names,
// links, devices and entries larger than the limit fail the download, and so
// does any failed write. On failure the staging folder and
// models_dir/model_folder_name are removed.
Result<void> download_and_extract(const EmitProgress& emit, const std::string& url,
                                  const std::filesystem::path& models_dir,
                                  const std::string& model_folder_name,
                                  const ModelSources& limits);

// The staging folder that download_and_extract unpacks into.
std::filesystem::path download_staging(const std::filesystem::path& models_dir);
// Removes a staging folder that a download ended by the process's end left
// behind. For start-up, before any download can run.
void remove_download_leftovers(const std::filesystem::path& data_dir);

}  // namespace selvane::download
