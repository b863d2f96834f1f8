#include "update/install_tree.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <random>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"

namespace selvane::update {
namespace fs = std::filesystem;
namespace {

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty()) out.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// A member name made relative to the tree: "./" prefixes and "." parts
// dropped. Empty for the tree's own root. Nothing when the name may not be
// extracted.
std::optional<std::string> member_name(std::string_view name) {
  if (name.starts_with('/')) return std::nullopt;
  std::string out;
  for (auto part : components(name)) {
    if (part == ".") continue;
    if (part == "..") return std::nullopt;
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// A link target is admitted when it is relative, its ".." parts all come
// first (so no earlier part can be a link that ".." would climb back out
// of), and it climbs no higher than the tree's root from the link's folder.
bool link_stays_inside(std::string_view member, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  std::size_t depth = components(member).size() - 1;  // folders above the link
  std::size_t up = 0;
  bool past_ups = false;
  for (auto part : components(target)) {
    if (part == "..") {
      if (past_ups) return false;
      ++up;
    } else if (part != ".") {
      past_ups = true;
    }
  }
  return up <= depth;
}

std::string archive_text(archive* a, std::string_view fallback) {
  const char* text = archive_error_string(a);
  return text && *text ? std::string(text) : std::string(fallback);
}

std::string random_suffix() {
  std::random_device rd;
  return fmt::format("{:08x}", rd());
}

Result<void> extract_into(std::string_view data, const fs::path& dest) {
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return fail("cannot read the update package: out of memory");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // No owners, no set-id bits (the umask applies); never write through a
  // link, never follow "..".
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_memory(in.get(), data.data(), data.size()) != ARCHIVE_OK)
    return fail("the update package is not a .tar.gz: " + archive_text(in.get(), "unreadable"));

  archive_entry* entry = nullptr;
  for (;;) {
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
      return fail("the update package is damaged: " + archive_text(in.get(), "unreadable entry"));
    const char* raw_name = archive_entry_pathname(entry);
    std::string shown = raw_name ? raw_name : "";
    auto name = member_name(shown);
    if (!name) return fail(fmt::format("the update package holds a path outside its folder: {}", shown));
    if (name->empty()) continue;  // the tree's own root

    const char* hardlink = archive_entry_hardlink(entry);
    if (hardlink) {
      auto target = member_name(hardlink);
      if (!target || target->empty())
        return fail(fmt::format("the update package links {} outside its folder", shown));
      archive_entry_set_hardlink(entry, (dest / *target).c_str());
    } else {
      switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR:
          break;
        case AE_IFLNK: {
          const char* target = archive_entry_symlink(entry);
          if (!target || !link_stays_inside(*name, target))
            return fail(fmt::format("the update package links {} outside its folder", shown));
          break;
        }
        default:
          return fail(fmt::format("the update package holds a device, pipe or socket: {}", shown));
      }
    }
    archive_entry_set_pathname(entry, (dest / *name).c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return fail(fmt::format("cannot extract {}: {}", shown, archive_text(out.get(), "write failed")));
    if (!hardlink && archive_entry_filetype(entry) == AE_IFREG) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        r = archive_read_data_block(in.get(), &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK)
          return fail(fmt::format("the update package is damaged at {}: {}", shown,
                                  archive_text(in.get(), "unreadable data")));
        if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
          return fail(fmt::format("cannot write {}: {}", shown, archive_text(out.get(), "write failed")));
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return fail(fmt::format("cannot finish {}: {}", shown, archive_text(out.get(), "write failed")));
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return fail("cannot finish the update: " + archive_text(out.get(), "write failed"));
  return {};
}

}  // namespace

std::string version_folder_name(std::string_view version) { return fmt::format("selvane-{}", version); }

Result<InstallLayout> find_install_layout(const fs::path& executable, std::string_view switched_to) {
  std::error_code ec;
  for (fs::path dir = executable.parent_path(); !dir.empty() && dir != dir.root_path();
       dir = dir.parent_path()) {
    fs::path link = dir.parent_path() / kCurrentLink;
    if (!fs::is_symlink(fs::symlink_status(link, ec))) continue;
    bool found = fs::equivalent(link, dir, ec) && !ec;
    if (!found && !switched_to.empty() && dir.filename() != switched_to)
      found = fs::equivalent(link, dir.parent_path() / switched_to, ec) && !ec;
    if (found) return InstallLayout{dir.parent_path(), dir, executable.lexically_relative(dir)};
  }
  return fail(
      "Selvane can't update itself here: it was not installed as a version folder behind a "
      "\"current\" link. Install the new version the same way as this one.");
}

Result<void> extract_package(std::string_view archive, const fs::path& dest) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(dest, ec))) return fail(fmt::format("{} exists already", dest.string()));
  fs::create_directories(dest, ec);
  if (ec) return fail(fmt::format("cannot create {}: {}", dest.string(), ec.message()));
  // Links in the folders above would trip the "no writing through links" check.
  fs::path real = fs::canonical(dest, ec);
  if (ec) return fail(fmt::format("cannot resolve {}: {}", dest.string(), ec.message()));
  auto done = extract_into(archive, real);
  if (!done) fs::remove_all(real, ec);
  return done;
}

Result<fs::path> install_version(const InstallLayout& layout, std::string_view version, std::string_view archive,
                                 const SyncPath& sync) {
  std::error_code ec;
  const fs::path target = layout.root / version_folder_name(version);
  if (fs::equivalent(target, layout.version_dir, ec) && !ec)
    return fail(fmt::format("Selvane {} is the version running now", version));
  // Installed already (a second "Restart now" after the first one's install):
  // replacing the folder under `current` would leave it dangling meanwhile.
  if (fs::equivalent(layout.root / kCurrentLink, target, ec) && !ec) return target / layout.executable;

  const fs::path staging = layout.root / fmt::format(".{}.partial-{}", version_folder_name(version), random_suffix());
  if (auto extracted = extract_package(archive, staging); !extracted) return fail(extracted.error());

  const fs::path program = staging / layout.executable;
  if (!fs::is_regular_file(program, ec) || ::access(program.c_str(), X_OK) != 0) {
    fs::remove_all(staging, ec);
    return fail(fmt::format("the update package holds no program at {}", layout.executable.string()));
  }

  // A folder of that name is a leftover of an earlier install that was never
  // switched to (the running one was ruled out above).
  fs::remove_all(target, ec);
  fs::rename(staging, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return fail(fmt::format("cannot move the update into place: {}", ec.message()));
  }
  // `current` must never name a version whose files a power cut could lose.
  if (auto synced = sync_tree(target, sync); !synced || !(synced = sync(layout.root))) {
    std::error_code ignored;
    fs::remove_all(target, ignored);
    return fail(fmt::format("cannot write the update to the disk: {}", synced.error()));
  }

  // The switch itself: a new link renamed over `current` in one step, so
  // `current` always names a complete version.
  const fs::path fresh = layout.root / fmt::format(".{}.new-{}", kCurrentLink, random_suffix());
  fs::create_symlink(version_folder_name(version), fresh, ec);
  if (!ec) fs::rename(fresh, layout.root / kCurrentLink, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(fresh, ignored);
    return fail(fmt::format("cannot switch to the update: {}", ec.message()));
  }
  // The switch is made; should it not reach the disk, the old version starts.
  if (auto synced = sync(layout.root); !synced) logf("update switch not flushed: {}", synced.error());
  return target / layout.executable;
}

}  // namespace selvane::update
