#include "update/package_part.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/disk_sync.h"
#include "update/install_tree.h"
#include "update/semver.h"

namespace selvane::update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPackageSuffix = ".tar.gz";
constexpr std::string_view kPartSuffix = ".part-";
// mkostemp's template: it puts letters and digits in place of these.
constexpr std::string_view kUnique = "XXXXXX";

std::string errno_text(int err) { return std::generic_category().message(err); }

bool letter_or_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// flock without waiting; 0, or the errno of the failure.
int try_lock(int fd) {
  int r;
  do r = ::flock(fd, LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

// Locks a file just made for writing. False when a sweep took it between
// its making and the lock: the sweep removes it (or has), so the download
// must write another.
bool hold_new_part(int fd) {
  const int err = try_lock(fd);
  if (err == EWOULDBLOCK) return false;
  // Any other failure: a file system without such locks, where the sweep
  // goes by the file's age instead.
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}

// How often a part is made again when a sweep takes it at once; a sweep
// looks at each file once, so a second try all but always holds.
constexpr int kMakeAttempts = 4;

}  // namespace

PartClaim::PartClaim(const fs::path& path) {
  // Opening a FIFO or a device must not block, nor a link lead elsewhere.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) return;
  const int err = try_lock(fd_);
  if (err == EWOULDBLOCK) {
    writer_ = PartWriter::Running;
    return;
  }
  if (err != 0) return;
  // Still the file of that name, and still linked: what is removed by the
  // name is then the file this lock guards.
  struct stat held {}, named {};
  const bool same = ::fstat(fd_, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                    held.st_ino == named.st_ino && held.st_nlink > 0;
  writer_ = same ? PartWriter::Nobody : PartWriter::Running;
}

PartClaim::~PartClaim() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

std::string package_file_name(std::string_view version) {
  return version_folder_name(version) + std::string(kPackageSuffix);
}

bool is_package_part(std::string_view name) {
  if (name.size() < kPartSuffix.size() + kUnique.size()) return false;
  for (char c : name.substr(name.size() - kUnique.size())) {
    if (!letter_or_digit(c)) return false;
  }
  name.remove_suffix(kUnique.size());
  if (!name.ends_with(kPartSuffix)) return false;
  name.remove_suffix(kPartSuffix.size());
  // The version is the one part of the name that varies: take it out and
  // build the name again from it.
  const std::string before = package_file_name("");
  if (name.size() < before.size()) return false;
  const std::string_view version = name.substr(version_folder_name("").size(),
                                               name.size() - before.size());
  return parse_version(version).has_value() && package_file_name(version) == name;
}

Result<PackagePart> PackagePart::create(const fs::path& final_path) {
  std::error_code ec;
  fs::create_directories(final_path.parent_path(), ec);
  if (ec) return fail(fmt::format("cannot create {}: {}", final_path.parent_path().string(), ec.message()));
  const std::string template_name = final_path.string() + std::string(kPartSuffix) + std::string(kUnique);
  for (int attempt = 1;; ++attempt) {
    std::string name = template_name;
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return fail(fmt::format("cannot write the update: {}: {}", name, errno_text(errno)));
    if (hold_new_part(fd)) return PackagePart(fd, std::move(name));
    ::close(fd);  // the sweep that took it removes it
    if (attempt == kMakeAttempts)
      return fail(fmt::format("cannot write the update: {}: removed as soon as it was made", name));
  }
}

PackagePart::PackagePart(PackagePart&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::exchange(other.path_, {})) {}

PackagePart::~PackagePart() {
  if (!path_.empty()) ::unlink(path_.c_str());
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

Result<void> PackagePart::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(fmt::format("cannot write the update: {}", errno_text(n < 0 ? errno : EIO)));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> PackagePart::keep_as(const fs::path& final_path) {
  if (::fsync(fd_) != 0) return fail(fmt::format("cannot write the update: {}", errno_text(errno)));
  if (::rename(path_.c_str(), final_path.c_str()) != 0)
    return fail(fmt::format("cannot store the update: {}", errno_text(errno)));
  path_.clear();
  if (::close(std::exchange(fd_, -1)) != 0) {
    const int err = errno;
    ::unlink(final_path.c_str());  // a package that failed leaves nothing behind
    return fail(fmt::format("cannot write the update: {}", errno_text(err)));
  }
  if (auto synced = sync_folder(final_path.parent_path()); !synced)
    return fail(fmt::format("cannot store the update: {}", synced.error()));
  return {};
}

}  // namespace selvane::update
