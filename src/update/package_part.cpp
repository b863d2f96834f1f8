#include "update/package_part.h"

#include <fcntl.h>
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

}  // namespace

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
  std::string name = final_path.string() + std::string(kPartSuffix) + std::string(kUnique);
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("cannot write the update: {}: {}", name, errno_text(errno)));
  return PackagePart(fd, std::move(name));
}

PackagePart::PackagePart(PackagePart&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::exchange(other.path_, {})) {}

PackagePart::~PackagePart() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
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
  const int closed = ::close(std::exchange(fd_, -1));
  if (closed != 0) return fail(fmt::format("cannot write the update: {}", errno_text(errno)));
  if (::rename(path_.c_str(), final_path.c_str()) != 0)
    return fail(fmt::format("cannot store the update: {}", errno_text(errno)));
  path_.clear();
  if (auto synced = sync_folder(final_path.parent_path()); !synced)
    return fail(fmt::format("cannot store the update: {}", synced.error()));
  return {};
}

}  // namespace selvane::update
