// The temporary file an update package streams into, and its name.
#include "update/package_part.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../support/temp_dir.h"

namespace selvane::update {
namespace {

namespace fs = std::filesystem;
using selvane::testing::read_file;
using selvane::testing::TempDir;

TEST(PackagePart, TheNamesItMakesAreTold) {
  TempDir tmp;
  for (std::string_view version : {"0.1.20", "1.0.0-beta.2+build.7"}) {
    const fs::path package = tmp.path() / "updates" / package_file_name(version);
    SCOPED_TRACE(package.string());
    for (int i = 0; i < 3; ++i) {
      auto part = PackagePart::create(package);
      ASSERT_TRUE(part) << part.error();
      EXPECT_EQ(part->path().parent_path(), package.parent_path());
      EXPECT_TRUE(is_package_part(part->path().filename().string())) << part->path();
    }
    EXPECT_FALSE(is_package_part(package.filename().string()));  // a verified package waits for its install
  }

  struct Case {
    std::string name;
    bool part;
  };
  const std::vector<Case> cases = {
      {"selvane-0.1.20.tar.gz.part-a1B2c3", true},
      {"selvane-1.0.0-beta.2+build.7.tar.gz.part-XXXXXX", true},
      {"selvane-0.1.20.tar.gz", false},
      {"selvane-0.1.20.tar.gz.part-a1B2c", false},
      {"selvane-0.1.20.tar.gz.part-a1B2c3d", false},
      {"selvane-0.1.20.tar.gz.part-a1B.c3", false},
      {"selvane-0.1.20.tar.gz.part-a1B/c3", false},
      {"selvane-0.1.20.tar.gz.part_a1B2c3", false},
      {"selvane-0.1.tar.gz.part-a1B2c3", false},
      {"selvane-v0.1.20.tar.gz.part-a1B2c3", false},
      {"selvane-01.1.20.tar.gz.part-a1B2c3", false},
      {"selvane-.tar.gz.part-a1B2c3", false},
      {"other-0.1.20.tar.gz.part-a1B2c3", false},
      {"selvane-0.1.20.zip.part-a1B2c3", false},
      {"0.1.20.tar.gz.part-a1B2c3", false},
      {".part-a1B2c3", false},
      {"ggml-base.part", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_package_part(c.name), c.part);
  }
}

TEST(PackagePart, IsKeptUnderItsFinalNameOrLeavesNothing) {
  TempDir tmp;
  const fs::path package = tmp.path() / "updates" / package_file_name("0.1.20");
  fs::path dropped;
  {
    auto part = PackagePart::create(package);
    ASSERT_TRUE(part) << part.error();
    dropped = part->path();
    ASSERT_TRUE(part->write("half"));
  }
  EXPECT_FALSE(fs::exists(dropped));

  auto part = PackagePart::create(package);
  ASSERT_TRUE(part) << part.error();
  ASSERT_TRUE(part->write("whole package"));
  ASSERT_TRUE(part->keep_as(package));
  EXPECT_EQ(read_file(package), "whole package");
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(package.parent_path()), {}), std::vector{package});
}

// Who writes a partial package is told by the lock its PackagePart holds,
// seen through a file opened apart, as another running copy sees it.
TEST(PackagePart, ItsFileIsHeldWhileItLives) {
  TempDir tmp;
  const fs::path package = tmp.path() / "updates" / package_file_name("0.1.20");
  fs::path held;
  {
    auto part = PackagePart::create(package);
    ASSERT_TRUE(part) << part.error();
    held = part->path();
    EXPECT_EQ(PartClaim(held).writer(), PartWriter::Running);
    ASSERT_TRUE(part->write("arriving"));
    EXPECT_EQ(PartClaim(held).writer(), PartWriter::Running);
  }
  EXPECT_FALSE(fs::exists(held));

  // The same name, left by a run that was killed: nobody holds it, and
  // while one claim does, others see it held.
  std::ofstream(held) << "half";
  {
    const PartClaim claim(held);
    EXPECT_EQ(claim.writer(), PartWriter::Nobody);
    EXPECT_EQ(PartClaim(held).writer(), PartWriter::Running);
  }
  EXPECT_EQ(PartClaim(held).writer(), PartWriter::Nobody);

  // What cannot be opened as that file cannot be told.
  EXPECT_EQ(PartClaim(tmp.path() / "updates" / "missing.part-a1B2c3").writer(), PartWriter::Unknown);
  const fs::path link = tmp.path() / "updates" / "selvane-0.1.20.tar.gz.part-L1nk00";
  fs::create_symlink(held, link);
  EXPECT_EQ(PartClaim(link).writer(), PartWriter::Unknown);
}

}  // namespace
}  // namespace selvane::update
