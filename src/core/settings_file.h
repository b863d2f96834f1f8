#pragma once
// The file side of settings.json: reading it without ever blocking, finding
// where a save writes (through a symbolic link), and replacing it so that a
// crash leaves either the old or the new file whole.
//
// Threads: any thread; these touch only the files named. Nothing here waits
// on anything but the local file system: a named pipe, a device or a folder
// at the settings path is never read from.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace selvane {

// Settings files larger than this are not read: a real one holds a few
// kilobytes, so anything this big is not a settings file.
inline constexpr std::uintmax_t kSettingsFileCap = 16u * 1024 * 1024;

// Beside a file that a save replaces although it could not be read as
// settings, its old bytes are kept under the same name plus this suffix.
inline constexpr std::string_view kRejectedSuffix = ".rejected";

// What is at the settings path.
struct SettingsFileText {
  enum class Kind {
    missing,     // nothing there (a dangling link included)
    text,        // a regular file of at most kSettingsFileCap bytes, read whole
    unreadable,  // anything else: `reason` says what, for the log
  };
  Kind kind = Kind::missing;
  std::string text;
  std::string reason;
};

// Opens the path non-blocking (links followed), checks with fstat that it is
// a regular file within the cap, and only then reads it.
SettingsFileText read_settings_file(const std::filesystem::path& file);

// Where a save of `file` writes: `file` itself, or, when `file` is a symbolic
// link (or a chain of them), the final target, provided that target is a
// regular file or does not exist yet in an existing folder. A link to
// anything else (a device, a pipe, a folder) or a loop of links is replaced
// itself.
std::filesystem::path settings_save_target(const std::filesystem::path& file);

// The temporary file that a save of `file_name` in process `writer` writes
// (its `n`th) before renaming it into place: ".<file_name>.<writer>.<n>.tmp".
std::string settings_temp_name(std::string_view file_name, std::int64_t writer, unsigned n);

// The process that wrote `name` when it is a temporary file of a save of
// `file_name`, exactly as settings_temp_name makes one; else nothing.
std::optional<std::int64_t> settings_temp_writer(std::string_view file_name, std::string_view name);

// Replaces `target` with `text`: a temporary file in the target's folder
// (settings_temp_name), written, flushed to disk, given the permission bits of the regular file it
// replaces (if any) and renamed over it. With `keep_old`, whatever is at
// `target` (but a folder) is first renamed to target + kRejectedSuffix,
// replacing an older copy; the answer is then that path, else empty.
// Errors: "<system message> (os error N)"; the temporary file is removed and
// the old file stays where it was.
Result<std::filesystem::path> replace_settings_file(const std::filesystem::path& target, std::string_view text,
                                                    bool keep_old);

}  // namespace selvane
