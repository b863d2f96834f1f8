#pragma once
// An update package streaming into the download folder: a temporary file
// beside the package's final name, removed unless it is kept under that
// name. A leftover of a run killed meanwhile is told by its name
// (is_package_part) and by the lock its writer held: a PackagePart holds an
// exclusive advisory lock (flock) on its file from creation until it is
// removed or kept, so a running download, in this or another running copy
// of the program, is told from a leftover (PartClaim), whatever its age.
//
// Threads: any thread; everything blocks on the file system, never on
// another's lock. One object belongs to one thread.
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

// Who writes a partial package found in the download folder.
enum class PartWriter {
  Nobody,   // no download holds it: a killed run's leftover
  Running,  // a download holds it (or it is no longer the file found)
  Unknown,  // it cannot be told: the file cannot be opened, or its file
            // system keeps no such locks
};

// Takes the lock of the partial package at `path` when no download holds
// it, and keeps it while it lives, so that nothing starts writing the file
// while it is removed. Opens the file only; creates nothing.
class PartClaim {
 public:
  explicit PartClaim(const std::filesystem::path& path);
  PartClaim(const PartClaim&) = delete;
  PartClaim& operator=(const PartClaim&) = delete;
  ~PartClaim();

  PartWriter writer() const { return writer_; }

 private:
  int fd_ = -1;
  PartWriter writer_ = PartWriter::Unknown;
};

class PackagePart {
 public:
  // A fresh, empty temporary file beside `final_path` (a package_file_name),
  // locked for the object's life; its folder is made when missing.
  static Result<PackagePart> create(const std::filesystem::path& final_path);

  PackagePart(PackagePart&& other) noexcept;
  PackagePart(const PackagePart&) = delete;
  PackagePart& operator=(const PackagePart&) = delete;
  PackagePart& operator=(PackagePart&&) = delete;
  ~PackagePart();

  const std::filesystem::path& path() const { return path_; }

  Result<void> write(std::string_view bytes);

  // Flushes the file to the disk, renames it to `final_path` (still holding
  // the lock, so no sweep takes it between) and flushes the folder, so a
  // power cut keeps the package rather than a partial file that the next
  // start clears away. A failed flush of the folder fails, although the
  // package stays under its final name.
  Result<void> keep_as(const std::filesystem::path& final_path);

 private:
  PackagePart(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace selvane::update
