#pragma once
// Putting a freshly unpacked model folder in the place of the one there, in
// two renames: the old folder is first set aside under a name of its own in
// the models folder and removed only once the new one is in place and the
// renames are on the disk. A crash in between leaves the old folder aside,
// where finish_model_replacement finds it.
//
// Threads: any thread; everything blocks on the file system. The caller
// holds the models folder's lock (models_folder_lock.h).
#include <filesystem>
#include <string>
#include <string_view>

#include "core/disk_sync.h"
#include "core/result.h"

namespace selvane::download {

// Where the model being replaced waits in `models_dir`.
std::filesystem::path set_aside_model(const std::filesystem::path& models_dir);

// Whether `name` is the one set_aside_model gives.
bool is_set_aside_model(std::string_view name);

// Puts `fresh` (flushed to the disk already) in the place of `final_dir`, a
// folder of `models_dir`, and flushes `models_dir` through `sync_models`.
// Should that flush fail, the renames are undone and the install fails: the
// model that was there stays in its place and `fresh` where it was.
// Errors start with "extract: ".
Result<void> replace_model(const std::filesystem::path& fresh, const std::filesystem::path& final_dir,
                           const std::filesystem::path& models_dir, const SyncPath& sync_models = sync_folder);

// Completes a replacement that a crash cut short between its two renames:
// with no models_dir/model_folder_name, the model set aside is put back;
// with one, the model set aside is removed when `remove_old` (a removal
// takes as long as the folder is large). Nothing set aside: nothing to do.
void finish_model_replacement(const std::filesystem::path& models_dir, const std::string& model_folder_name,
                              bool remove_old);

}  // namespace selvane::download
