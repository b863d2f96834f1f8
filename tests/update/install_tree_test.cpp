/*
 * Tests how the updater recognises its own installation, unpacks a release package and makes it
 * the current version. An installation is a root folder with one folder per version and a
 * `current` link naming one of them; find_install_layout derives root, version folder and program
 * path from the running program, and install_version uses them to place the new version and switch
 * the link. Each test builds such a tree in its own temporary folder. Failures are judged by what
 * is left on disk: the link must still name the old version and no other entries may remain.
 */
#include "update/install_tree.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_package.h"

namespace selvane::update {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Sorted because directory_iterator gives no fixed order. Hidden names are listed too, so a
// forgotten temporary file or folder makes a comparison fail.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::ranges::sort(out);
  return out;
}

TEST(InstallLayout, FindsTheVersionFolderBehindCurrent) {
  TempDir tmp;
  fs::path program = make_install_tree(tmp.path(), "0.1.19");
  auto layout = find_install_layout(program);
  ASSERT_TRUE(layout) << layout.error();
  EXPECT_EQ(layout->root, tmp.path());
  EXPECT_EQ(layout->version_dir, tmp.path() / "selvane-0.1.19");
  // Relative to the version folder, so the same path can be looked up in the folder of the next
  // version.
  EXPECT_EQ(layout->executable, fs::path("bin/selvane"));
}

TEST(InstallLayout, IsFoundAgainOnceCurrentNamesTheInstalledUpdate) {
  TempDir tmp;
  fs::path program = make_install_tree(tmp.path(), "0.1.19");
  // Recreates the state after an update while the old program still runs: the program lies in
  // 0.1.19, but `current` already names 0.1.20.
  fs::create_directories(tmp.path() / "selvane-0.1.20/bin");
  fs::remove(tmp.path() / "current");
  fs::create_directory_symlink("selvane-0.1.20", tmp.path() / "current");
  struct Case {
    const char* switched_to;
    bool found;
  };
  // A link that does not name the program's own folder is accepted just when it names the version
  // passed in. No name and the wrong name 0.1.21 both fail; 0.1.20 matches and still yields 0.1.19
  // as the program's own folder.
  for (const Case c : {Case{"", false}, Case{"selvane-0.1.21", false}, Case{"selvane-0.1.20", true}}) {
    SCOPED_TRACE(c.switched_to);
    auto layout = find_install_layout(program, c.switched_to);
    ASSERT_EQ(bool(layout), c.found) << (layout ? "" : layout.error());
    if (!c.found) continue;
    EXPECT_EQ(layout->root, tmp.path());
    EXPECT_EQ(layout->version_dir, tmp.path() / "selvane-0.1.19");
    EXPECT_EQ(layout->executable, fs::path("bin/selvane"));
  }
}

TEST(InstallLayout, AProgramNotInstalledSoGetsAClearText) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "usr/bin");
  // A "current" link that points elsewhere does not count either.
  fs::create_directories(tmp.path() / "other");
  fs::create_directory_symlink("other", tmp.path() / "usr/current");
  auto layout = find_install_layout(tmp.path() / "usr/bin/selvane");
  ASSERT_FALSE(layout);
  EXPECT_NE(layout.error().find("can't update itself here"), std::string::npos) << layout.error();
}

TEST(ExtractPackage, WritesTheTreeWithItsLinksAndModes) {
  TempDir tmp;
  fs::path dest = tmp.path() / "out";
  auto ok = extract_package(release_package("new program\n"), dest);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(read_file(dest / "bin/selvane"), "new program\n");
  EXPECT_TRUE((fs::status(dest / "bin/selvane").permissions() & fs::perms::owner_exec) != fs::perms::none);
  // read_symlink returns the stored target without following it, so this proves that the link was
  // kept as a relative one.
  EXPECT_EQ(fs::read_symlink(dest / "lib/libselvane-extra.so"), "libselvane-extra.so.1");
  EXPECT_EQ(read_file(dest / "bin/extra"), "library");
}

TEST(ExtractPackage, AcceptsDotPrefixesAndInsideHardlinks) {
  TempDir tmp;
  fs::path dest = tmp.path() / "out";
  // A hardlink in a tar file names another member of the package, so "./a.txt" must be looked up
  // inside the destination and not in the working directory.
  auto ok = extract_package(make_tar_gz({dir("./"), file("./a.txt", "A"), hardlink("b.txt", "./a.txt")}), dest);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(read_file(dest / "b.txt"), "A");
  // Two names for one file show a real hardlink; a copy would have a count of 1.
  EXPECT_EQ(fs::hard_link_count(dest / "a.txt"), 2u);
}

struct Hostile {
  const char* what;
  std::vector<Member> members;
  const char* error_part;
};

TEST(ExtractPackage, RefusesEverythingThatLeavesItsFolder) {
  // "climb after a link" shows why comparing path text is not enough: "s/../x" reads like "x", but
  // s points to the destination itself, so s/.. is the folder above it. In "write through a link"
  // both ends lie inside, yet writing s/x through the link s is still refused, with an error of
  // its own.
  const Hostile cases[] = {
      {"parent path", {file("../evil", "x")}, "outside its folder"},
      {"parent inside a path", {dir("a"), file("a/../../evil", "x")}, "outside its folder"},
      {"absolute path", {file("/tmp/selvane-evil", "x")}, "outside its folder"},
      {"absolute link", {symlink("passwd", "/etc/passwd")}, "outside its folder"},
      {"link climbing out", {dir("a"), symlink("a/up", "../../x")}, "outside its folder"},
      {"link climbing out at the top", {symlink("up", "..")}, "outside its folder"},
      {"climb after a link", {symlink("s", "."), symlink("t", "s/../x")}, "outside its folder"},
      {"hardlink out", {hardlink("h", "../x")}, "outside its folder"},
      {"write through a link", {dir("d"), symlink("s", "d"), file("s/x", "x")}, "cannot extract"},
      {"pipe", {{Member::Kind::Fifo, "p", "", 0644}}, "device, pipe or socket"},
      {"device", {{Member::Kind::CharDevice, "null", "", 0644}}, "device, pipe or socket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so that the check for leftovers sees nothing from an earlier
    // one.
    TempDir tmp;
    fs::path dest = tmp.path() / "out";
    auto ok = extract_package(make_tar_gz(c.members), dest);
    ASSERT_FALSE(ok);
    EXPECT_NE(ok.error().find(c.error_part), std::string::npos) << ok.error();
    // Nothing is left behind, inside or beside the folder.
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{});
  }
}

TEST(ExtractPackage, RefusesWhatIsNoTarGz) {
  TempDir tmp;
  auto ok = extract_package("not an archive at all", tmp.path() / "out");
  ASSERT_FALSE(ok);
  // The destination must not remain as an empty folder either.
  EXPECT_FALSE(fs::exists(tmp.path() / "out"));
}

TEST(InstallVersion, SwitchesCurrentAndKeepsThePreviousVersion) {
  TempDir tmp;
  fs::path program = make_install_tree(tmp.path(), "0.1.19");
  auto layout = find_install_layout(program);
  ASSERT_TRUE(layout);
  auto next = install_version(*layout, "0.1.20", release_package("new program\n"));
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(*next, tmp.path() / "selvane-0.1.20/bin/selvane");
  // The link holds just the folder name, not an absolute path, so it stays valid if the whole root
  // is moved.
  EXPECT_EQ(fs::read_symlink(tmp.path() / "current"), "selvane-0.1.20");
  EXPECT_EQ(read_file(tmp.path() / "current/bin/selvane"), "new program\n");
  // The old program is still readable at its own path, which goes through its version folder and
  // not through `current`.
  EXPECT_EQ(read_file(program), "old program\n");
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"current", "selvane-0.1.19", "selvane-0.1.20"}));
}

// Every file and folder of the new version reaches the disk while `current`
// still names the old one; the root is flushed before and after the switch.
TEST(InstallVersion, FlushesTheNewVersionBeforeSwitchingCurrent) {
  TempDir tmp;
  fs::path program = make_install_tree(tmp.path(), "0.1.19");
  auto layout = find_install_layout(program);
  ASSERT_TRUE(layout);
  std::vector<std::pair<std::string, std::string>> synced;  // (path below the root, `current` then)
  // install_version calls this hook for each path it flushes. The hook notes what `current` names
  // at that moment and then does the real flush, so the list gives both the order and the side of
  // the switch.
  auto next = install_version(*layout, "0.1.20", release_package("new program\n"), [&](const fs::path& p) {
    synced.emplace_back(p.lexically_relative(tmp.path()).string(), fs::read_symlink(tmp.path() / "current"));
    return sync_path(p);
  });
  ASSERT_TRUE(next) << next.error();
  // "." is the root itself. Its first flush stores the entry of the new version folder before the
  // link relies on it; the second stores the changed link.
  const std::vector<std::pair<std::string, std::string>> expected_last = {{".", "selvane-0.1.19"},
                                                                          {".", "selvane-0.1.20"}};
  // Must stop the test here, because the iterators below step back two entries from the end.
  ASSERT_GE(synced.size(), 2u);
  EXPECT_EQ(std::vector(synced.end() - 2, synced.end()), expected_last);
  std::vector<std::string> before_switch;
  for (auto it = synced.begin(); it != synced.end() - 2; ++it) {
    EXPECT_EQ(it->second, "selvane-0.1.19") << it->first;
    before_switch.push_back(it->first);
  }
  std::ranges::sort(before_switch);
  // The paths already carry the final folder name, so nothing is renamed between flush and switch.
  // The link lib/libselvane-extra.so has no entry of its own; its name is part of the folder lib.
  EXPECT_EQ(before_switch, (std::vector<std::string>{"selvane-0.1.20", "selvane-0.1.20/bin", "selvane-0.1.20/bin/selvane",
                                                     "selvane-0.1.20/lib", "selvane-0.1.20/lib/libselvane-extra.so.1"}));
  // Each folder after what it holds.
  auto at = [&](const std::string& name) {
    // Gives the position of the first entry with this name, or the size of the list if there is
    // none.
    return std::ranges::find(synced, name, &std::pair<std::string, std::string>::first) - synced.begin();
  };
  EXPECT_LT(at("selvane-0.1.20/bin/selvane"), at("selvane-0.1.20/bin"));
  EXPECT_LT(at("selvane-0.1.20/bin"), at("selvane-0.1.20"));
}

TEST(InstallVersion, AFlushThatFailsLeavesTheRunningVersionCurrent) {
  // One failure each for a file, for the version folder and for the root. "." already fails at its
  // first flush, which comes before the switch.
  for (const char* failing : {"selvane-0.1.20/bin/selvane", "selvane-0.1.20", "."}) {
    SCOPED_TRACE(failing);
    TempDir tmp;
    fs::path program = make_install_tree(tmp.path(), "0.1.19");
    auto layout = find_install_layout(program);
    ASSERT_TRUE(layout);
    // Paths other than the chosen one report success without being flushed; this test is about the
    // reaction to the error.
    auto next = install_version(*layout, "0.1.20", release_package("new program\n"), [&](const fs::path& p) -> Result<void> {
      if (p.lexically_relative(tmp.path()) == failing) return fail(p.string() + ": Input/output error");
      return {};
    });
    ASSERT_FALSE(next);
    // The message begins with what went wrong for the user and ends with the cause as the hook
    // reported it.
    EXPECT_TRUE(next.error().starts_with("cannot write the update to the disk: ")) << next.error();
    EXPECT_TRUE(next.error().ends_with(": Input/output error")) << next.error();
    EXPECT_EQ(fs::read_symlink(tmp.path() / "current"), "selvane-0.1.19");
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"current", "selvane-0.1.19"}));
  }
}

TEST(InstallVersion, InstallingTheSameVersionTwiceKeepsTheFirst) {
  TempDir tmp;
  fs::path program = make_install_tree(tmp.path(), "0.1.19");
  auto layout = find_install_layout(program);
  ASSERT_TRUE(layout);
  ASSERT_TRUE(install_version(*layout, "0.1.20", release_package("first\n")));
  auto again = install_version(*layout, "0.1.20", release_package("second\n"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, tmp.path() / "selvane-0.1.20/bin/selvane");
  // The second call succeeds but leaves its package unused: the folder 0.1.20 already exists and
  // keeps the content "first".
  EXPECT_EQ(read_file(tmp.path() / "current/bin/selvane"), "first\n");
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"current", "selvane-0.1.19", "selvane-0.1.20"}));
}

TEST(InstallVersion, APackageWithoutTheProgramChangesNothing) {
  TempDir tmp;
  fs::path program = make_install_tree(tmp.path(), "0.1.19");
  auto layout = find_install_layout(program);
  ASSERT_TRUE(layout);
  // The archive itself is valid and unpacks; it fails because the program path taken from the
  // layout, bin/selvane, is absent from it. The unpacked files must then be removed again.
  auto next = install_version(*layout, "0.1.20", make_tar_gz({file("readme", "no program here")}));
  ASSERT_FALSE(next);
  EXPECT_NE(next.error().find("no program at bin/selvane"), std::string::npos) << next.error();
  EXPECT_EQ(fs::read_symlink(tmp.path() / "current"), "selvane-0.1.19");
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"current", "selvane-0.1.19"}));
}

TEST(InstallVersion, AHostilePackageChangesNothing) {
  TempDir tmp;
  fs::path program = make_install_tree(tmp.path(), "0.1.19");
  auto layout = find_install_layout(program);
  ASSERT_TRUE(layout);
  // The program comes first and is valid, so the refusal falls on the second member. From bin,
  // "../../.." leads to the version folder, then the root, then above it. What was already
  // unpacked has to go as well.
  auto next = install_version(*layout, "0.1.20",
                              make_tar_gz({file("bin/selvane", "x", 0755), symlink("bin/up", "../../..")}));
  ASSERT_FALSE(next);
  EXPECT_EQ(fs::read_symlink(tmp.path() / "current"), "selvane-0.1.19");
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"current", "selvane-0.1.19"}));
}

}  // namespace
}  // namespace selvane::update
