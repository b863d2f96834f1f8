#pragma once
// The update-specific pieces of the install tests: a release package and an
// installed tree to update. Archives and temporary folders come from
// tests/support.
#include <filesystem>
#include <string>

#include "../support/tar_gz.h"
#include "../support/temp_dir.h"

namespace selvane::update::testing {

using selvane::testing::dir;
using selvane::testing::file;
using selvane::testing::hardlink;
using selvane::testing::make_tar_gz;
using selvane::testing::Member;
using selvane::testing::read_file;
using selvane::testing::symlink;
using selvane::testing::TempDir;
using selvane::testing::write_file;

// The program's tree of one version, as a release packs it.
inline std::string release_package(const std::string& program_text) {
  return make_tar_gz({dir("bin"), file("bin/selvane", program_text, 0755), dir("lib"),
                      file("lib/libselvane-extra.so.1", "library"),
                      symlink("lib/libselvane-extra.so", "libselvane-extra.so.1"),
                      symlink("bin/extra", "../lib/libselvane-extra.so.1")});
}

// root/selvane-<version>/bin/selvane behind root/current.
inline std::filesystem::path make_install_tree(const std::filesystem::path& root, const std::string& version) {
  namespace fs = std::filesystem;
  const fs::path bin = root / ("selvane-" + version) / "bin";
  fs::create_directories(bin);
  const fs::path program = bin / "selvane";
  write_file(program, "old program\n");
  fs::permissions(program, fs::perms::owner_all);
  fs::create_directory_symlink("selvane-" + version, root / "current");
  return program;
}

}  // namespace selvane::update::testing
