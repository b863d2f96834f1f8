// Which archive entries the Parakeet download writes, which it skips and
// which fail it; and archives that go wrong on the way in.
#include <gtest/gtest.h>

#include "../support/log_capture.h"
#include "../support/tar_gz.h"
#include "download_fixture.h"

namespace selvane::download {
namespace {

namespace fs = std::filesystem;
using selvane::test_support::LogCapture;
using selvane::testing::file;
using selvane::testing::make_tar_gz;
using selvane::testing::Member;
using selvane::testing::read_file;
using selvane::testing::ScriptedReply;

// The one top folder whose entries are written; it is also the name the installed model has under
// `models`.
constexpr const char* kFolder = "parakeet-tdt-0.6b-v3-int8";

Member folder(std::string name) { return selvane::testing::dir(std::move(name)); }
std::string in_folder(const std::string& name) { return std::string(kFolder) + "/" + name; }

// A stand-in model: two small files and one that does not compress.
std::vector<Member> model_members(const std::string& prefix = "") {
  // The seed is fixed, so each call gives the same bytes. The multiplication wraps, which is
  // defined for unsigned, and the top byte is taken because the low bits of such a generator
  // repeat quickly. Because gzip cannot shrink this, half of the archive always ends inside the
  // weights, after the two small files.
  std::string weights(300000, '\0');
  unsigned x = 12345;
  for (auto& c : weights) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  return {file(prefix + in_folder("config.json"), "{}"), file(prefix + in_folder("vocab.txt"), "a 0\n"),
          file(prefix + in_folder("encoder.onnx"), weights)};
}

// `limits` lasts for a whole test, so a change made for one fetch also holds for the next unless
// it is set back.
class ArchiveEntries : public DownloadFixture {
 protected:
  // The reply is queued before the request goes out, one for each fetch.
  Result<void> fetch(ScriptedReply reply) {
    server.push(std::move(reply));
    return download_and_extract(recorder(), server.url() + "/parakeet-v3-int8.tar.gz", models, kFolder, limits);
  }
  // Members are packed in the order given, so a place in the vector is a place in the archive.
  Result<void> fetch(const std::vector<Member>& members) {
    return fetch(ScriptedReply::text(200, make_tar_gz(members), "application/gzip"));
  }
  // The list must hold the model folder and nothing else, so a leftover partial file fails this
  // too.
  void expect_installed() {
    EXPECT_EQ(in_models(), std::vector<std::string>{kFolder});
    EXPECT_EQ(read_file(models / kFolder / "config.json"), "{}");
    EXPECT_EQ(fs::file_size(models / kFolder / "encoder.onnx"), 300000u);
    EXPECT_TRUE(outside_models().empty());
  }
  // Looks beside `models` as well, where an entry that climbed out with ".." would land.
  void expect_nothing_installed() {
    EXPECT_TRUE(in_models().empty()) << fmt::format("{}", fmt::join(in_models(), ", "));
    EXPECT_TRUE(outside_models().empty());
  }
};

TEST_F(ArchiveEntries, RootAndEntriesBesideTheModelFolderAreSkipped) {
  struct Case {
    const char* what;
    std::vector<Member> before;  // then the model
    std::vector<Member> after;
    int skipped;
  };
  // The root and the model folder itself are not counted as skipped. In the first case that leaves
  // only "./README", so 1; in the last it is README.md, docs, docs/licence.txt and NOTICE, so 4.
  const std::vector<Case> cases = {
      {"packed from inside its parent folder", {folder("./"), folder("./" + std::string(kFolder) + "/")},
       {file("./README", "read me")}, 1},
      {"root entry '.'", {folder("."), folder(kFolder)}, {}, 0},
      {"a README and a folder beside the model",
       {file("README.md", "read me"), folder("docs"), file("docs/licence.txt", "free")},
       {file("NOTICE", "n")}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    std::vector<Member> members = c.before;
    // The prefix hangs on the case's label: one that starts with "packed" gets "./" before each
    // model entry, so renaming it changes the archive.
    const std::string prefix = std::string(c.what).starts_with("packed") ? "./" : "";
    for (auto& m : model_members(prefix)) members.push_back(m);
    for (const auto& m : c.after) members.push_back(m);
    auto r = fetch(members);
    ASSERT_TRUE(r) << r.error();
    expect_installed();
    EXPECT_FALSE(fs::exists(models / "README"));
    const std::string line = fmt::format("model archive: skipped {} {} outside {}", c.skipped,
                                         c.skipped == 1 ? "entry" : "entries", kFolder);
    // With nothing skipped there must be no line at all, and otherwise this is the only one
    // logged.
    EXPECT_EQ(log.has(line), c.skipped > 0) << fmt::format("{}", fmt::join(log.all(), ""));
    EXPECT_EQ(log.all().size(), c.skipped > 0 ? 1u : 0u);
    // Without this the next case could pass on the files of the one before.
    fs::remove_all(models / kFolder);
  }
}

// Ordinary entries beside the model folder are skipped, but these kinds fail the download even
// there.
TEST_F(ArchiveEntries, UnsafeEntriesFailTheDownloadWhereverTheyLie) {
  // For links the target travels in `content`; the pipe and the device leave it empty.
  auto special = [](Member::Kind kind, std::string name, std::string target = "") {
    Member m;
    m.kind = kind;
    m.name = std::move(name);
    m.content = std::move(target);
    return m;
  };
  // Both climbing names end up one level above `models`: one ".." cancels the folder in front of
  // it and the second leaves `models`. The hard link fails although its target lies inside the
  // model folder.
  const std::vector<std::pair<const char*, Member>> cases = {
      {"climbing inside the folder", file(in_folder("../../evil.txt"), "x")},
      {"climbing from beside the folder", file("docs/../../evil.txt", "x")},
      {"absolute", file("/tmp/selvane-evil.txt", "x")},
      {"symbolic link in the folder", selvane::testing::symlink(in_folder("link"), "/etc/passwd")},
      {"symbolic link beside the folder", selvane::testing::symlink("link", "/etc/passwd")},
      {"hard link", selvane::testing::hardlink(in_folder("hard"), in_folder("config.json"))},
      {"pipe", special(Member::Kind::Fifo, in_folder("pipe"))},
      {"device beside the folder", special(Member::Kind::CharDevice, "null")},
  };
  for (const auto& [what, bad] : cases) {
    SCOPED_TRACE(what);
    auto members = model_members();
    // Put after config.json, so a good entry has already gone by when the bad one is met; the
    // check below then also covers its removal.
    members.insert(members.begin() + 1, bad);
    auto r = fetch(members);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("extract: ")) << r.error();
    expect_nothing_installed();
    EXPECT_FALSE(fs::exists("/tmp/selvane-evil.txt"));
  }
}

TEST_F(ArchiveEntries, AFailedWriteInstallsNothingAndALaterDownloadSucceeds) {
  const std::string archive = make_tar_gz(model_members());
  {
    // The 300000 bytes of weights cannot be written under this limit, while the small files can.
    // The limit ends with the block, so the second download can write.
    SmallDisk disk(100000);
    auto r = fetch(ScriptedReply::text(200, archive, "application/gzip"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("extract: ")) << r.error();
    EXPECT_NE(r.error().find("File too large"), std::string::npos) << r.error();
  }
  expect_nothing_installed();
  // A window of 0 switches the slowness check off, so a busy machine cannot fail the retry.
  limits.slow_window = std::chrono::milliseconds(0);
  auto again = fetch(ScriptedReply::text(200, archive, "application/gzip"));
  ASSERT_TRUE(again) << again.error();
  expect_installed();
}

TEST_F(ArchiveEntries, AnArchiveThatEndsEarlyOrStallsInstallsNothing) {
  const std::string archive = make_tar_gz(model_members());
  struct Case {
    const char* what;
    ScriptedReply reply;
    std::string starts;
    std::string says;
  };
  // The header promises the full size while the body stops at half, which is how the early end is
  // noticed and both numbers get into the message.
  auto cut = ScriptedReply::text(200, archive.substr(0, archive.size() / 2), "application/gzip");
  cut.headers.emplace_back("Content-Length", std::to_string(archive.size()));
  auto stalled = ScriptedReply::text(200, archive, "application/gzip");
  stalled.hold_after_bytes = archive.size() / 2;
  auto stalled_head = ScriptedReply::text(200, archive, "application/gzip");
  stalled_head.stall_after_headers = true;
  auto trickle = ScriptedReply::text(200, archive, "application/gzip");
  // 100 bytes every 20 ms is about 5000 a second, far below the 100000 asked for. Data keeps
  // coming, so this case fails on its rate and not on silence.
  trickle.trickle_bytes = 100;
  trickle.trickle_every = std::chrono::milliseconds(20);
  // The status alone must settle this one: its slow window is 0, so waiting for the body would not
  // be cut short. Its empty `says` is found in every error, which leaves only the start of the
  // message to check.
  auto missing = ScriptedReply::text(404, "no such file");
  missing.stall_after_headers = true;
  const std::vector<Case> cases = {
      {"ends early", cut, "extract: ",
       fmt::format("the reply ended after {} of {} bytes", archive.size() / 2, archive.size())},
      {"stalls in the middle", stalled, "extract: ", "too slow"},
      {"stalls after its head", stalled_head, "extract: ", "too slow"},
      {"trickles", trickle, "extract: ", "the download is too slow"},
      {"not found, then stalls", missing, "http status: 404", ""},
  };
  limits.min_bytes_per_second = 100000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The short window only where slowness is the point: on a loaded
    // machine any transfer can sit still for a moment.
    limits.slow_window = std::chrono::milliseconds(c.says.find("slow") != std::string::npos ? 300 : 0);
    auto r = fetch(c.reply);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.starts)) << r.error();
    EXPECT_NE(r.error().find(c.says), std::string::npos) << r.error();
    expect_nothing_installed();
  }
  limits.slow_window = std::chrono::milliseconds(0);
  // After all these failures a good reply must still install, so none of them may leave something
  // that blocks the next download.
  auto again = fetch(ScriptedReply::text(200, archive, "application/gzip"));
  ASSERT_TRUE(again) << again.error();
  expect_installed();
}

// The limit is for each entry: the small files pass, the 300000-byte encoder does not, and what
// was written before it has to go too.
TEST_F(ArchiveEntries, AnEntryLargerThanTheLimitFails) {
  limits.max_entry_bytes = 100000;
  auto r = fetch(model_members());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fmt::format("extract: archive entry {} is larger than 100000 bytes", in_folder("encoder.onnx")));
  expect_nothing_installed();
}

TEST_F(ArchiveEntries, AnUnreadableContentLengthMeansNoLength) {
  auto reply = ScriptedReply::text(200, make_tar_gz(model_members()), "application/gzip");
  reply.headers.emplace_back("Content-Length", "abc");
  auto r = fetch(reply);
  ASSERT_TRUE(r) << r.error();
  expect_installed();
  // Without this the loop would pass on an empty list. With no usable length there is no
  // percentage, so every event must carry null.
  ASSERT_FALSE(events.empty());
  for (const auto& e : events) EXPECT_NE(e.find(R"("pct":null)"), std::string::npos) << e;
}

}  // namespace
}  // namespace selvane::download
