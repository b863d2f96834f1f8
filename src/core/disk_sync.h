#pragma once
// Flushing files and folders to the disk before a rename makes them the
// real thing (an installed update, a downloaded model), so a power cut never
// leaves empty files in their place. Blocking; any thread.
#include <filesystem>
#include <functional>

#include "core/result.h"

namespace selvane {

// Flushes one file or folder (fsync); a link is not followed and fails.
Result<void> sync_path(const std::filesystem::path& path);

using SyncPath = std::function<Result<void>(const std::filesystem::path&)>;

// Every regular file and folder of the tree through `sync`, files first and
// each folder after what it holds; links are flushed with their folder.
Result<void> sync_tree(const std::filesystem::path& root, const SyncPath& sync = sync_path);

}  // namespace selvane
