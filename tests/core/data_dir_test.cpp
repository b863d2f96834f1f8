/*
 * Checks how the data directory is chosen: an absolute XDG path wins, a null, empty or relative
 * one falls back to the home directory.
 */
#include "core/data_dir.h"

#include <gtest/gtest.h>

namespace selvane {
namespace {

TEST(DataDir, FromXdgDataHome) {
  EXPECT_EQ(resolve_data_dir("/x/data", "/home/u"), std::filesystem::path("/x/data/com.orlenfield.selvane"));
}

TEST(DataDir, DefaultUnderHome) {
  const auto expected = std::filesystem::path("/home/u/.local/share/com.orlenfield.selvane");
  EXPECT_EQ(resolve_data_dir(nullptr, "/home/u"), expected);
  EXPECT_EQ(resolve_data_dir("", "/home/u"), expected);
  EXPECT_EQ(resolve_data_dir("relative/dir", "/home/u"), expected);  // XDG: ignore relative paths
}

TEST(DataDir, WithoutHomeUsesThePasswordDatabase) {
  const auto p = resolve_data_dir(nullptr, nullptr);
  // The result depends on the account running the test, so only its shape is checked.
  EXPECT_TRUE(p.is_absolute());
  EXPECT_EQ(p.filename(), "com.orlenfield.selvane");
}

}  // namespace
}  // namespace selvane
