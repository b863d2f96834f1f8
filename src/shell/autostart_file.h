#pragma once
// Start at login as an XDG autostart entry:
// <config home>/autostart/com.orlenfield.selvane.desktop, whose Exec line
// starts the given executable (an absolute path) with no arguments.
// Threads: as AutostartFacility; holds no lock; small blocking file I/O.
#include <filesystem>
#include <string>

#include "shell/autostart.h"

namespace selvane::shell {

inline constexpr const char* kAutostartFileName = "com.orlenfield.selvane.desktop";

class AutostartFile final : public AutostartFacility {
 public:
  AutostartFile(std::filesystem::path config_home, std::filesystem::path executable);

  Result<void> set_enabled(bool enabled) override;
  Result<bool> is_enabled() override;

  const std::filesystem::path& entry_path() const { return entry_; }

 private:
  std::filesystem::path entry_;
  std::filesystem::path executable_;
};

// The entry's text for an executable.
std::string autostart_entry_text(const std::filesystem::path& executable);

// The Exec value for one program path with no arguments, quoted and escaped
// by the desktop-entry rules so that any path survives.
std::string desktop_exec_value(const std::string& path);

}  // namespace selvane::shell
