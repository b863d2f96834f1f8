#pragma once
// An update package streaming into the download folder: a temporary file
// beside the package's final name, removed unless it is kept under that
// name. A leftover of a run killed meanwhile is told by its name alone
// (is_package_part).
//
// Threads: any thread; everything blocks on the file system. One object
// belongs to one thread.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace selvane::update {

// The name a verified package of `version` is kept under ("selvane-0.1.20.tar.gz").
std::string package_file_name(std::string_view version);

// Whether `name` is a package still streaming in: a package_file_name of a
// version, ".part-" and the six letters or digits that make it unique.
bool is_package_part(std::string_view name);

class PackagePart {
 public:
  // A fresh, empty temporary file beside `final_path` (a package_file_name);
  // its folder is made when missing.
  static Result<PackagePart> create(const std::filesystem::path& final_path);

  PackagePart(PackagePart&& other) noexcept;
  PackagePart(const PackagePart&) = delete;
  PackagePart& operator=(const PackagePart&) = delete;
  PackagePart& operator=(PackagePart&&) = delete;
  ~PackagePart();

  const std::filesystem::path& path() const { return path_; }

  Result<void> write(std::string_view bytes);

  // Flushes the file to the disk, renames it to `final_path` and flushes the
  // folder, so a power cut keeps the package rather than a partial file that
  // the next start clears away. A failed flush of the folder fails, although
  // the package stays under its final name.
  Result<void> keep_as(const std::filesystem::path& final_path);

 private:
  PackagePart(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace selvane::update
