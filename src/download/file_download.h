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

// Streams the gzip-compressed tar archive at `url` into `models_dir`, which
// exists and may be reached through symbolic links. The directories and
// regular files under `model_folder_name`/ are unpacked into a staging
// folder, flushed to the disk, and replace models_dir/model_folder_name once
// the whole archive was unpacked (an archive without that folder replaces
// nothing). The root entry and other entries outside the model folder are
// skipped; entries that climb out with "..", absolute names, links, devices
// and entries larger than the limit fail the download, and so does any
// failed write. On failure the staging folder is removed and the model
// folder that was there stays as it was. The caller holds the models
// folder's lock (models_folder_lock.h).
Result<void> download_and_extract(const EmitProgress& emit, const std::string& url,
                                  const std::filesystem::path& models_dir,
                                  const std::string& model_folder_name,
                                  const ModelSources& limits);

// Names in the models folder that only download_and_extract makes: the
// folder it unpacks into, and the place the model it replaces waits until
// the new one is in place.
inline constexpr const char* kStagingName = ".download-staging";
inline constexpr const char* kReplacedModelName = ".download-replaced";

// The staging folder that download_and_extract unpacks into.
std::filesystem::path download_staging(const std::filesystem::path& models_dir);

// Completes a replacement that a crash cut short between its two renames:
// with no models_dir/model_folder_name, the model set aside is put back;
// with one, the model set aside is removed when `remove_old` (a removal
// takes as long as the folder is large). Nothing set aside: nothing to do.
// The caller holds the models folder's lock.
void finish_model_replacement(const std::filesystem::path& models_dir, const std::string& model_folder_name,
                              bool remove_old);

}  // namespace selvane::download
