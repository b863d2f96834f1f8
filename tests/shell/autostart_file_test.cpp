/*
 * Checks the desktop entry that starts the program at login, on real files in a temporary folder.
 * Switching the setting on writes the entry, switching it off removes it, and both may be
 * repeated. Failures must carry the system's error text, and the executable's path must be escaped
 * for the Exec line.
 */
#include "shell/autostart_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace selvane::shell {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the X's in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/selvane-autostart-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

// A file that cannot be opened reads as empty text.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(AutostartFile, EntryFollowsTheSettingWithTheAbsoluteExecutable) {
  TempDir home;
  AutostartFile file(home.path, "/opt/selvane/bin/selvane");
  const fs::path entry = home.path / "autostart" / "com.orlenfield.selvane.desktop";
  EXPECT_EQ(file.entry_path(), entry);
  EXPECT_FALSE(*file.is_enabled());

  ASSERT_TRUE(file.set_enabled(true));  // creates the autostart folder too
  EXPECT_TRUE(*file.is_enabled());
  std::string text = read(entry);
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
  // The newlines on both sides make this match a whole line, not part of a longer one.
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=/opt/selvane/bin/selvane\n"), std::string::npos) << text;

  ASSERT_TRUE(file.set_enabled(true));  // again: same entry, no error
  ASSERT_TRUE(file.set_enabled(false));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(file.set_enabled(false));  // removing a missing entry succeeds
  EXPECT_FALSE(fs::exists(entry.string() + ".tmp"));
}

TEST(AutostartFile, FailuresAreTheSystemsText) {
  TempDir home;
  // "autostart" exists as a plain file: the folder can't be made.
  std::ofstream(home.path / "autostart") << "x";
  AutostartFile file(home.path, "/usr/bin/selvane");
  auto enabled = file.set_enabled(true);
  ASSERT_FALSE(enabled);
  // 17 is EEXIST and 20 is ENOTDIR; either may come first, from making the folder or from using a
  // path beneath the plain file.
  EXPECT_TRUE(enabled.error().ends_with("(os error 17)") || enabled.error().ends_with("(os error 20)"))
      << enabled.error();
  auto removed = file.set_enabled(false);
  ASSERT_FALSE(removed);
  // A plain file in the folder's place is a different error from a missing entry, so removal does
  // not count as done.
  EXPECT_EQ(removed.error(), "Not a directory (os error 20)");
}

TEST(AutostartFile, ExecValueQuotesAndEscapesByTheDesktopEntryRules) {
  struct Case {
    const char* path;
    const char* exec;
  };
  // Two layers of escaping add up: inside quotes a backslash is doubled, then the entry's string
  // rules double each again, so one in the path becomes four in the file. A percent sign is
  // doubled without needing quotes.
  const Case cases[] = {
      {"/usr/bin/selvane", "/usr/bin/selvane"},
      {"/home/a b/selvane", "\"/home/a b/selvane\""},
      {"/opt/100%/selvane", "/opt/100%%/selvane"},
      {"/opt/$x/selvane", "\"/opt/\\\\$x/selvane\""},
      {"/opt/\"q\"/selvane", "\"/opt/\\\\\"q\\\\\"/selvane\""},
      {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
      {"/opt/new\nline", "\"/opt/new\\nline\""},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_value(c.path), c.exec) << c.path;
}

}  // namespace
}  // namespace selvane::shell
