#include "download/models_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace selvane::download {
namespace {

std::mutex& in_process() {
  static std::mutex m;
  return m;
}

}  // namespace

std::optional<ModelsFolderLock> ModelsFolderLock::lock_folder(std::unique_lock<std::mutex> held,
                                                              const std::filesystem::path& models_dir) {
  const int fd = ::open(models_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened cannot be written either; what is done
  // with it then fails with its own error.
  if (fd < 0) return ModelsFolderLock(std::move(held), -1);
  int r;
  do r = ::flock(fd, LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  if (r != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    return std::nullopt;
  }
  // Any other failure: a file system without such locks, where only this
  // process's own exclusion holds.
  return ModelsFolderLock(std::move(held), fd);
}

std::optional<ModelsFolderLock> ModelsFolderLock::take(const std::filesystem::path& models_dir) {
  return lock_folder(std::unique_lock(in_process()), models_dir);
}

std::optional<ModelsFolderLock> ModelsFolderLock::try_take(const std::filesystem::path& models_dir) {
  std::unique_lock held(in_process(), std::try_to_lock);
  if (!held.owns_lock()) return std::nullopt;
  return lock_folder(std::move(held), models_dir);
}

ModelsFolderLock::ModelsFolderLock(ModelsFolderLock&& other) noexcept
    : held_(std::move(other.held_)), fd_(std::exchange(other.fd_, -1)) {}

ModelsFolderLock::~ModelsFolderLock() {
  if (fd_ >= 0) ::close(fd_);  // releases the advisory lock
}

}  // namespace selvane::download
