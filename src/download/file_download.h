#pragma once
// Downloads of the two kinds of model source. Both block the calling thread
// for the whole transfer and send progress through `emit` from that thread.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "download/model_sources.h"

namespace selvane::download {

using EmitProgress = std::function<void(const std::string& payload_json)>;

// Where download_file writes `destination` while it arrives: the same name
// with its extension replaced by "part" ("ggml-base.en.bin" arrives as
// "ggml-base.en.part").
std::filesystem::path partial_download_path(const std::filesystem::path& destination);

// Whether `name` is partial_download_path of one of the Whisper files the
// program downloads.
bool is_partial_whisper_download(std::string_view name);

// Streams `url` into partial_download_path(destination), checks the file's
// SHA-1 against the expected one, then renames it over the destination and
// flushes the destination's folder, so the rename lasts through a power cut.
// A file without a known digest is refused before any request; a body that
// passes the known size is stopped. Any failure after the partial file was
// made removes it; a failed flush of the folder fails the download, although
// the checked file stays in place.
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

// Whether `name` is the folder of the models folder that
// download_and_extract unpacks into.
bool is_download_staging(std::string_view name);

}  // namespace selvane::download
