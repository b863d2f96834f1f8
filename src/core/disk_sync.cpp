/*
 * Flushes through one helper that opens a path read-only, calls fsync and closes it; sync_path and
 * sync_folder differ only in the open flag. sync_tree walks the tree once, flushing files as it
 * meets them and collecting folders for afterwards. The first flush that fails ends the work and
 * its error is returned.
 */
#include "core/disk_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace selvane {

namespace fs = std::filesystem;

namespace {

Result<void> open_and_sync(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return fail(fmt::format("{}: {}", path.string(), std::generic_category().message(errno)));
  const int synced = ::fsync(fd);
  // Kept before close, which may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (synced != 0) return fail(fmt::format("{}: {}", path.string(), std::generic_category().message(err)));
  return {};
}

}  // namespace

Result<void> sync_path(const fs::path& path) { return open_and_sync(path, O_NOFOLLOW); }

// O_DIRECTORY: a pipe of that name is never opened (its open would wait).
Result<void> sync_folder(const fs::path& folder) { return open_and_sync(folder, O_DIRECTORY); }

Result<void> sync_tree(const fs::path& root, const SyncPath& sync) {
  std::vector<fs::path> folders{root};
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const auto type = it->symlink_status(ec).type();
    if (type == fs::file_type::directory) {
      folders.push_back(it->path());
    } else if (type == fs::file_type::regular) {
      if (auto synced = sync(it->path()); !synced) return synced;
    }
  }
  if (ec) return fail(fmt::format("{}: {}", root.string(), ec.message()));
  // A folder is listed before its subfolders, so the reverse order flushes a/b before a, and the
  // root last.
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
    if (auto synced = sync(*folder); !synced) return synced;
  return {};
}

}  // namespace selvane
