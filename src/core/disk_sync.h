#pragma once
// Flushing files and folders to the disk before a rename makes them the
// real thing (an installed update, a downloaded model), and flushing the
// folder after it, so a power cut never leaves empty files in their place
// nor loses the rename. Blocking; any thread.
#include <filesystem>
#include <functional>

#include "core/result.h"

namespace selvane {

// Flushes one file or folder (fsync); a link is not followed and fails.
Result<void> sync_path(const std::filesystem::path& path);

// Flushes the entries of `folder` (names made, renamed or removed there), so
// a rename into it lasts through a power cut. A link to a folder is followed;
// anything but a folder fails.
Result<void> sync_folder(const std::filesystem::path& folder);

using SyncPath = std::function<Result<void>(const std::filesystem::path&)>;

// Every regular file and folder of the tree through `sync`, files first and
// each folder after what it holds; links are flushed with their folder.
Result<void> sync_tree(const std::filesystem::path& root, const SyncPath& sync = sync_path);

}  // namespace selvane
