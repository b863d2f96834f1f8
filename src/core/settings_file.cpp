/*
 * Reads the settings text from disk, and writes new text over the old by way of a temporary file
 * in the same folder. settings_save_target resolves a link to the path that replace_settings_file
 * should be given, since a rename onto the link would replace the link itself. Reading answers
 * with a kind plus text or reason; writing carries the first errno through its steps and turns it
 * into a message at the end. The only state kept between calls is the counter behind the temporary
 * names, whose writer settings_temp_writer reads back out of the name.
 */
#include "core/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "core/disk_sync.h"
#include "core/os_error.h"

namespace selvane {
namespace {

namespace fs = std::filesystem;

// The longest chain of links followed, as the kernel's own limit.
constexpr int kMaxLinkHops = 40;

// Called only for modes that failed S_ISREG, so the last answer covers whatever type has no test
// here.
std::string_view kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

SettingsFileText unreadable(std::string reason) {
  SettingsFileText out;
  out.kind = SettingsFileText::Kind::unreadable;
  out.reason = std::move(reason);
  return out;
}

// lstat describes a link itself instead of following it. Any failure gives nullopt, not just a
// missing file.
std::optional<struct stat> lstat_of(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return st;
}

std::optional<fs::path> read_link(const fs::path& link) {
  std::string buf(256, '\0');
  while (true) {
    const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    // readlink cuts a long target without an error, so a buffer filled to the brim may hold only
    // part of it. A target of exactly 256 bytes is read again with 512.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return fs::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

bool is_dir(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A write may take fewer bytes than offered, so the loop drops what was taken and offers the rest.
// On false, errno is still that of the failed write, which replace_settings_file reads.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Decimal digits as std::to_string writes them (no sign, no leading zero),
// at most `most`.
std::optional<std::uint64_t> decimal(std::string_view text, std::uint64_t most) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value never passes `most`. With most = 2147483647 and value =
    // 214748364, a digit 7 passes (limit 214748364) and a digit 8 is refused (limit 214748363).
    if (value > (most - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

constexpr std::string_view kTempSuffix = ".tmp";

}  // namespace

// ("settings.json", 4321, 0) gives ".settings.json.4321.0.tmp". settings_temp_writer takes this
// form apart, so the two must change together.
std::string settings_temp_name(std::string_view file_name, std::int64_t writer, unsigned n) {
  return fmt::format(".{}.{}.{}{}", file_name, writer, n, kTempSuffix);
}

std::optional<std::int64_t> settings_temp_writer(std::string_view file_name, std::string_view name) {
  const std::string prefix = fmt::format(".{}.", file_name);
  if (!name.starts_with(prefix) || !name.ends_with(kTempSuffix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  name.remove_suffix(kTempSuffix.size());
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto writer = decimal(name.substr(0, dot), std::numeric_limits<pid_t>::max());
  const auto count = decimal(name.substr(dot + 1), std::numeric_limits<unsigned>::max());
  // A count of 0 is valid because the counter in replace_settings_file starts there; a writer of 0
  // is not.
  if (!writer || *writer == 0 || !count) return std::nullopt;
  return static_cast<std::int64_t>(*writer);
}

SettingsFileText read_settings_file(const fs::path& file) {
  // O_NONBLOCK: opening a named pipe or a device must not wait for a writer
  // or the hardware. What was opened is looked at before a byte is read.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // Only ENOENT counts as missing, the default kind; every other failure to open is unreadable
    // with the system's text.
    if (err == ENOENT) return {};
    return unreadable(os_error_text(err));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    return unreadable(os_error_text(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return unreadable(std::string(kind_of(st.st_mode)));
  }
  const auto too_large = [] { return fmt::format("larger than {} MiB", kSettingsFileCap / (1024 * 1024)); };
  if (static_cast<std::uintmax_t>(st.st_size) > kSettingsFileCap) {
    ::close(fd);
    return unreadable(too_large());
  }
  // The size may change while reading; never read past the cap.
  SettingsFileText out;
  out.kind = SettingsFileText::Kind::text;
  out.text.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return unreadable(os_error_text(err));
    }
    // Checked before the append, so text never grows past the cap; a file of exactly 16 MiB still
    // passes.
    if (out.text.size() + static_cast<size_t>(n) > kSettingsFileCap) {
      ::close(fd);
      return unreadable(too_large());
    }
    out.text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

fs::path settings_save_target(const fs::path& file) {
  fs::path at = file;
  // Hop 0 looks at `file` itself, so a chain of 40 links still resolves and a longer one falls out
  // of the loop.
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    const auto st = lstat_of(at);
    if (!st) {
      // A dangling link: write where it points, when that folder exists.
      return hop > 0 && is_dir(at.parent_path()) ? at : file;
    }
    if (!S_ISLNK(st->st_mode)) return hop == 0 || S_ISREG(st->st_mode) ? at : file;
    const auto next = read_link(at);
    if (!next) return file;
    // A relative link counts from the folder that holds it, not from the working directory:
    // /a/s.json pointing to ../b/s.json gives /a/../b/s.json.
    at = next->is_absolute() ? *next : at.parent_path() / *next;
  }
  return file;  // a loop of links
}

Result<fs::path> replace_settings_file(const fs::path& target, std::string_view text, bool keep_old) {
  // Shared by all threads, so two saves running at once in this process get different names.
  static std::atomic<unsigned> counter{0};
  const fs::path dir = target.parent_path();
  const std::string name = target.filename().string();
  const auto old = lstat_of(target);

  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = dir / settings_temp_name(name, ::getpid(), counter++);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // O_EXCL refuses a name that exists, such as a leftover from an earlier process with the same
    // id; the next count is then tried. Any other error ends the loop at once.
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return fail(os_error_text(errno));
  int err = 0;
  if (!write_all(fd, text)) err = errno;
  // The new file keeps the permission bits of the one it replaces.
  if (err == 0 && old && S_ISREG(old->st_mode) && ::fchmod(fd, old->st_mode & 07777) != 0) err = errno;
  // Must come before the rename, or a crash could leave the final name on a file whose bytes never
  // reached the disk.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;

  fs::path kept;
  // Runs only once the new text is complete in the temporary file, so a failed write never moves
  // the old one.
  if (err == 0 && keep_old && old && !S_ISDIR(old->st_mode)) {
    kept = dir / (name + std::string(kRejectedSuffix));
    if (::rename(target.c_str(), kept.c_str()) != 0) {
      err = errno;
      kept.clear();
    }
  }
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) {
    err = errno;
    // Put the old file back where it was.
    if (!kept.empty()) (void)::rename(kept.c_str(), target.c_str());
  }
  if (err != 0) {
    ::unlink(temp.c_str());
    return fail(os_error_text(err));
  }
  // Makes the renames last; the new file is in place whatever this answers,
  // so a failure changes nothing we could mend.
  (void)sync_folder(dir);
  return kept;
}

}  // namespace selvane
