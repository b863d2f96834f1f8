#pragma once
// Builds .tar.gz packages in memory for the install tests, hostile ones
// included, and a throwaway folder that removes itself.
#include <archive.h>
#include <archive_entry.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace selvane::update::testing {

struct Member {
  enum class Kind { File, Dir, Symlink, Hardlink, Fifo, CharDevice } kind = Kind::File;
  std::string name;
  std::string content;  // File: the bytes; Symlink, Hardlink: the target
  int mode = 0644;
};

inline Member file(std::string name, std::string content, int mode = 0644) {
  return {Member::Kind::File, std::move(name), std::move(content), mode};
}
inline Member dir(std::string name) { return {Member::Kind::Dir, std::move(name), "", 0755}; }
inline Member symlink(std::string name, std::string target) {
  return {Member::Kind::Symlink, std::move(name), std::move(target), 0777};
}
inline Member hardlink(std::string name, std::string target) {
  return {Member::Kind::Hardlink, std::move(name), std::move(target), 0644};
}

inline std::string make_targz(const std::vector<Member>& members) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  std::vector<char> buffer(1 << 22);
  size_t used = 0;
  if (archive_write_open_memory(a, buffer.data(), buffer.size(), &used) != ARCHIVE_OK)
    throw std::runtime_error("archive_write_open_memory");
  for (const auto& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_perm(e, m.mode);
    switch (m.kind) {
      case Member::Kind::File:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(m.content.size()));
        break;
      case Member::Kind::Dir:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case Member::Kind::Symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, m.content.c_str());
        break;
      case Member::Kind::Hardlink:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, m.content.c_str());
        break;
      case Member::Kind::Fifo:
        archive_entry_set_filetype(e, AE_IFIFO);
        break;
      case Member::Kind::CharDevice:
        archive_entry_set_filetype(e, AE_IFCHR);
        archive_entry_set_rdev(e, makedev(1, 3));
        break;
    }
    archive_write_header(a, e);
    if (m.kind == Member::Kind::File) archive_write_data(a, m.content.data(), m.content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

// The program's tree of one version, as a release packs it.
inline std::string release_package(const std::string& program_text) {
  return make_targz({dir("bin"), file("bin/selvane", program_text, 0755), dir("lib"),
                     file("lib/libselvane-extra.so.1", "library"),
                     symlink("lib/libselvane-extra.so", "libselvane-extra.so.1"),
                     symlink("bin/extra", "../lib/libselvane-extra.so.1")});
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "selvane-update-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path = std::filesystem::canonical(pattern);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// root/selvane-<version>/bin/selvane behind root/current.
inline std::filesystem::path make_install_tree(const std::filesystem::path& root, const std::string& version) {
  namespace fs = std::filesystem;
  const fs::path bin = root / ("selvane-" + version) / "bin";
  fs::create_directories(bin);
  const fs::path program = bin / "selvane";
  {
    std::FILE* f = std::fopen(program.c_str(), "w");
    std::fputs("old program\n", f);
    std::fclose(f);
  }
  fs::permissions(program, fs::perms::owner_all);
  fs::create_directory_symlink("selvane-" + version, root / "current");
  return program;
}

}  // namespace selvane::update::testing
