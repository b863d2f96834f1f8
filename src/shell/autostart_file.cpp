/*
 * Creates, removes and looks for the autostart entry on disk. set_enabled builds the entry's text,
 * in which desktop_exec_value escapes the program path, and write_whole_file puts it in place. The
 * file itself is the only state, so is_enabled asks the disk each time.
 */
#include "shell/autostart_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <system_error>

#include "core/os_error.h"

namespace selvane::shell {
namespace {

Result<void> write_whole_file(const std::filesystem::path& path, const std::string& text) {
  // Temporary file beside the target, renamed over it, so the session never
  // reads half an entry.
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  // O_TRUNC empties a temporary file that an interrupted earlier write may have left under the
  // same name.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error_text(errno));
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close and unlink may overwrite errno.
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail(os_error_text(err));
    }
    // write may take fewer bytes than it was given; the loop goes on with what is left.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // close can still report a failed write, so its result is checked before the rename replaces the
  // old entry.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(os_error_text(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(os_error_text(err));
  }
  return {};
}

}  // namespace

std::string desktop_exec_value(const std::string& path) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  bool quote = path.find_first_of(kReserved) != std::string::npos;
  std::string arg;
  if (quote) arg += '"';
  for (char c : path) {
    // Inside double quotes these four need a backslash. The path /opt/a$b becomes "/opt/a\$b"
    // here, and the loop below doubles the backslash, giving "/opt/a\\$b".
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) arg += '\\';
    arg += c;
  }
  if (quote) arg += '"';
  // Field codes, then the string-level escapes of the key file format.
  std::string out;
  // Runs over the finished argument, so backslashes added for quoting are doubled too: one
  // backslash in the path ends up as four. A reader undoes the two layers in the opposite order.
  for (char c : arg) {
    switch (c) {
      case '%': out += "%%"; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string autostart_entry_text(const std::filesystem::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Selvane\n"
         "Comment=Dictation from the tray\n"
         "Exec=" + desktop_exec_value(executable.string()) + "\n"
         "Icon=com.orlenfield.selvane\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

AutostartFile::AutostartFile(std::filesystem::path config_home, std::filesystem::path executable)
    : entry_(std::move(config_home) / "autostart" / kAutostartFileName),
      executable_(std::move(executable)) {}

Result<void> AutostartFile::set_enabled(bool enabled) {
  std::error_code ec;
  if (!enabled) {
    if (::unlink(entry_.c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
    return {};
  }
  std::filesystem::create_directories(entry_.parent_path(), ec);
  if (ec) return fail(os_error_text(ec.value()));
  return write_whole_file(entry_, autostart_entry_text(executable_));
}

Result<bool> AutostartFile::is_enabled() {
  std::error_code ec;
  // A missing file gives false and leaves ec clear; ec is set when the path cannot be examined,
  // for example when a directory on the way denies access.
  bool exists = std::filesystem::exists(entry_, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return exists;
}

}  // namespace selvane::shell
