#pragma once
// The program's install tree on Linux and how an update is switched in:
//
//   <root>/current -> selvane-0.1.19      (a relative symbolic link)
//   <root>/selvane-0.1.19/bin/selvane     (the running version)
//   <root>/selvane-0.1.20/...             (an update, extracted beside it)
//
// An update package is a .tar.gz of one version's tree. It is extracted into
// a fresh folder beside the running one and flushed to the disk, then
// `current` is replaced by an atomic rename. The previous version's folder is
// kept.
//
// Threads: any thread; everything blocks on the file system. No locks.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/disk_sync.h"
#include "core/result.h"

namespace selvane::update {

struct InstallLayout {
  std::filesystem::path root;         // holds `current` and the version folders
  std::filesystem::path version_dir;  // the running version's folder
  std::filesystem::path executable;   // the running program, relative to version_dir
};

inline constexpr std::string_view kCurrentLink = "current";

// The folder name of one version ("selvane-0.1.20").
std::string version_folder_name(std::string_view version);

// Finds the layout around `executable` (a real path, as /proc/self/exe
// gives it): the nearest folder above it that `<parent>/current` points at,
// or, when `switched_to` is given, whose sibling of that name `current`
// points at (an update installed while this program ran, not yet started).
// Fails with a text for the user when the program was not installed so.
Result<InstallLayout> find_install_layout(const std::filesystem::path& executable,
                                          std::string_view switched_to = {});

// Extracts a .tar.gz held in memory into `dest`, which must not exist yet.
// Refused, with nothing left behind: absolute names, ".." in a name, links
// whose target leaves `dest`, devices, pipes and sockets.
Result<void> extract_package(std::string_view archive, const std::filesystem::path& dest);

// Extracts `archive` as version `version` beside the running one, flushes
// the new version's files and folders and the root to the disk, and only then
// points `current` at it. Answers the path of the new version's program (the
// same place in its tree as the running one), which must exist in the
// package. `sync` flushes each path (tests watch it).
Result<std::filesystem::path> install_version(const InstallLayout& layout, std::string_view version,
                                              std::string_view archive, const SyncPath& sync = sync_path);

}  // namespace selvane::update
