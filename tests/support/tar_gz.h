#pragma once
// Builds .tar.gz archives in memory for the tests that unpack them, hostile
// ones included (links that climb out, pipes, devices). The output grows with
// what is packed, so real model files fit as well as a handful of bytes.
//
// Header-only; the test target links libarchive:
//   #include "../support/tar_gz.h"
#include <archive.h>
#include <archive_entry.h>
#include <sys/sysmacros.h>

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "temp_dir.h"

namespace selvane::testing {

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

// The members in order, as a gzip-compressed pax tar. An empty list gives an
// archive with no members.
inline std::string make_tar_gz(const std::vector<Member>& members) {
  std::string out;
  archive* a = archive_write_new();
  auto fail = [a](const char* what) {
    const std::string message = std::string("make_tar_gz: ") + what + ": " +
                                (archive_error_string(a) ? archive_error_string(a) : "unknown error");
    archive_write_free(a);
    throw std::runtime_error(message);
  };
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // No zero padding after the gzip stream: the archive ends where the data does.
  archive_write_set_bytes_in_last_block(a, 1);
  auto append = [](archive*, void* sink, const void* data, size_t size) -> la_ssize_t {
    static_cast<std::string*>(sink)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
  };
  if (archive_write_open(a, &out, nullptr, append, nullptr) != ARCHIVE_OK) fail("open");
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
    const int header = archive_write_header(a, e);
    archive_entry_free(e);
    if (header < ARCHIVE_WARN) fail("header");
    if (m.kind == Member::Kind::File && !m.content.empty() &&
        archive_write_data(a, m.content.data(), m.content.size()) < 0)
      fail("data");
  }
  if (archive_write_close(a) != ARCHIVE_OK) fail("close");
  archive_write_free(a);
  return out;
}

// The regular files directly in `folder`, packed as <top>/<file name>.
inline std::string pack_folder(const std::filesystem::path& folder, const std::string& top) {
  std::vector<Member> members;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    members.push_back(file(top + "/" + e.path().filename().string(), read_file(e.path())));
  }
  return make_tar_gz(members);
}

}  // namespace selvane::testing
