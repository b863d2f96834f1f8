/*
 * Checks how a base directory is picked from an environment variable, the home directory and a
 * default suffix. The first two tests pass these values as arguments and leave the environment
 * alone. The last one goes through the real variables, which the whole process shares, and puts
 * them back at its end.
 */
#include "core/xdg_dirs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace selvane {
namespace {

TEST(XdgDirs, TheVariableWhenAbsoluteElseTheDefaultUnderHome) {
  struct Case {
    const char* variable;
    const char* home;
    std::optional<std::string> out;  // nullopt: an error
  } cases[] = {
      {"/x/data", "/home/u", "/x/data"},
      {"/x/data", nullptr, "/x/data"},
      {nullptr, "/home/u", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.local/share"},
      {"relative/dir", "/home/u", "/home/u/.local/share"},  // XDG: a relative value is ignored
      {nullptr, "relative/home", std::nullopt},
  };
  for (const auto& c : cases) {
    auto dir = xdg_base_dir(c.variable, c.home, ".local/share");
    if (c.out) {
      ASSERT_TRUE(dir) << dir.error();
      EXPECT_EQ(*dir, std::filesystem::path(*c.out)) << (c.variable ? c.variable : "(unset)");
    } else {
      EXPECT_FALSE(dir) << *dir;
    }
  }
  auto error = xdg_base_dir(nullptr, "relative/home", ".config");
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error(), "home directory is not absolute: relative/home");
}

TEST(XdgDirs, WithoutHomeUsesThePasswordDatabase) {
  // The cast gives both entries one type, which the braced list needs; a bare nullptr beside a
  // string literal would not compile.
  for (const char* home : {static_cast<const char*>(nullptr), ""}) {
    auto dir = xdg_base_dir(nullptr, home, ".config");
    ASSERT_TRUE(dir) << dir.error();
    // The home directory depends on the account running the test, so only the path's shape is
    // checked.
    EXPECT_TRUE(dir->is_absolute());
    EXPECT_EQ(dir->filename(), ".config");
  }
}

// The cache folder (the updater's downloads) follows the same rules.
TEST(XdgDirs, CacheHomeFromTheEnvironment) {
  // Copies the value, since setenv may invalidate what getenv returned, and keeps unset apart from
  // empty.
  const auto keep = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  const auto cache = keep("XDG_CACHE_HOME"), home = keep("HOME");
  setenv("XDG_CACHE_HOME", "/x/cache", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(xdg_cache_home().value(), std::filesystem::path("/x/cache"));
  unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(xdg_cache_home().value(), std::filesystem::path("/home/u/.cache"));
  for (const auto& [name, value] : {std::pair{"XDG_CACHE_HOME", cache}, std::pair{"HOME", home}}) {
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
}

}  // namespace
}  // namespace selvane
