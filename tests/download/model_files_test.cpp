// Whisper file and Parakeet archive downloads against a local HTTP server.
#include <optional>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "../support/ends_in_time.h"
#include "../support/local_http_server.h"
#include "../support/sha1.h"
#include "../support/tar_gz.h"
#include "../support/temp_dir.h"
#include "download/file_download.h"
#include "download_fixture.h"

namespace selvane::download {
namespace {

namespace fs = std::filesystem;
using selvane::testing::LocalHttpServer;
using selvane::testing::ScriptedReply;
using selvane::testing::file;
using selvane::testing::make_tar_gz;
using selvane::testing::Member;
using selvane::testing::read_file;
using selvane::testing::sha1_hex;
using selvane::testing::symlink;

using ModelDownload = DownloadFixture;

// The digest is given without a size here. 100000 bytes are 0.095 MB and show as 0.1, and both
// events carry the same numbers because all bytes are in when the first is sent.
TEST_F(ModelDownload, WhisperFileWithLengthIsInstalledWithTwoEvents) {
  const std::string body(100000, 'w');
  server.push(ScriptedReply::text(200, body, "application/octet-stream"));
  auto dest = models / "ggml-base.en.bin";
  auto r = download_file(recorder(), server.url() + "/ggml-base.en.bin", dest, {sha1_hex(body)}, limits);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(dest), body);
  EXPECT_FALSE(fs::exists(models / "ggml-base.en.part"));
  // A body that ends within 500 ms: the end-of-body event and the final one.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], R"({"done_mb":0.1,"pct":100,"total_mb":0.1})");
  EXPECT_EQ(events[1], events[0]);
}

TEST_F(ModelDownload, TheBodyEndsAtTheAnnouncedLength) {
  // More bytes than announced, and a connection that stays open after them.
  const std::string body(5000, 'b');
  auto reply = ScriptedReply::text(200, body + "trailing bytes", "application/octet-stream");
  reply.headers.emplace_back("Content-Length", std::to_string(body.size()));
  // "trailing bytes" is 14 characters long, so the server sends everything and then keeps the
  // connection open. A reader that waited for the close would run into the stall limit instead of
  // finishing.
  reply.hold_after_bytes = body.size() + 14;
  server.push(reply);
  const auto dest = models / "ggml-base.bin";
  auto r = download_file(recorder(), server.url() + "/ggml-base.bin", dest, {sha1_hex(body)}, limits);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(dest), body);
}

// A missing length and one that is not a number are treated alike: no total and no percentage, but
// the file is still installed. 5000 bytes are 0.005 MB and show as 0.0. The second round also
// installs over the file of the first.
TEST_F(ModelDownload, WhisperFileWithoutReadableLengthReportsNullPercent) {
  const std::string body(5000, 'x');
  auto none = ScriptedReply::text(200, body, "application/octet-stream");
  none.no_content_length = true;
  auto unreadable = ScriptedReply::text(200, body, "application/octet-stream");
  unreadable.headers.emplace_back("Content-Length", "abc");
  for (const auto& reply : {none, unreadable}) {
    events.clear();
    server.push(reply);
    auto dest = models / "ggml-base.bin";
    auto r = download_file(recorder(), server.url() + "/ggml-base.bin", dest, {sha1_hex(body)}, limits);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(dest), body);
    ASSERT_FALSE(events.empty());
    for (const auto& e : events) EXPECT_EQ(e, R"({"done_mb":0.0,"pct":null,"total_mb":null})");
  }
}

// The reply itself is complete and has status 200, so the digest is what rejects it. Both the
// final name and the .part file must be absent afterwards.
TEST_F(ModelDownload, WhisperDigestMismatchLeavesNoModelFile) {
  server.push(ScriptedReply::text(200, "not the model"));
  auto dest = models / "ggml-tiny.en.bin";
  auto r = download_file(recorder(), server.url() + "/x", dest, {sha1_hex("the model")}, limits);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("SHA-1"), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_FALSE(fs::exists(models / "ggml-tiny.en.part"));
}

// The status decides before the body matters: the text of an error page must not end up in models/
// under either name.
TEST_F(ModelDownload, WhisperNotFoundTouchesNoFile) {
  server.push(ScriptedReply::text(404, "missing"));
  auto dest = models / "ggml-base.bin";
  auto r = download_file(recorder(), server.url() + "/x", dest, {sha1_hex("a model")}, limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "http status: 404");
  EXPECT_TRUE(fs::is_empty(models));
}

// All cases share one destination and one body of 300000 bytes, and after each failure models/
// must be empty. The last download, to the same destination, shows that the failures left nothing
// in its way.
TEST_F(ModelDownload, FailedWhisperDownloadLeavesNoFileAndALaterOneSucceeds) {
  const std::string body(300000, 'm');
  struct Case {
    const char* what;
    ScriptedReply reply;
    std::string says;
    rlim_t disk = RLIM_INFINITY;
    std::uint64_t known = 0;  // the known size, when not the body's
  };
  // Announces 300000 bytes, sends 1000 and closes, which gives the message with both numbers.
  auto cut = ScriptedReply::text(200, body.substr(0, 1000));
  cut.headers.emplace_back("Content-Length", std::to_string(body.size()));
  auto stalled = ScriptedReply::text(200, body);
  stalled.hold_after_bytes = 1000;
  // 600000 bytes with no length announced: only the known size of 300000 can show that this is too
  // much.
  auto endless = ScriptedReply::text(200, body + body);
  endless.no_content_length = true;
  auto trickle = ScriptedReply::text(200, body);
  // 100 bytes every 20 ms are 5000 bytes a second, far under the floor of 100000, yet no pause
  // comes near the stall limit of one second.
  trickle.trickle_bytes = 100;
  trickle.trickle_every = std::chrono::milliseconds(20);
  // Header lines that keep coming, each well within the stall limit.
  auto head_trickle = ScriptedReply::text(200, body);
  // 150 lines at 20 ms take 3 seconds, ten times the 0.3 s window, so the floor has to apply
  // before the body starts.
  head_trickle.trickle_head_lines = 150;
  head_trickle.trickle_every = std::chrono::milliseconds(20);
  const std::vector<Case> cases = {
      {"ends early", cut, fmt::format("the reply ended after 1000 of {} bytes", body.size())},
      {"stalls", stalled, "too slow"},
      {"damaged", ScriptedReply::text(200, std::string(body.size(), 'x')), "is damaged"},
      {"disk full", ScriptedReply::text(200, body), "File too large", 100000},
      {"longer than known", endless, fmt::format("larger than its known size of {} bytes", body.size())},
      {"too slow", trickle, "the download is too slow: less than 100000 bytes a second for 0.3 s"},
      {"head too slow", head_trickle, "the download is too slow: less than 100000 bytes a second for 0.3 s"},
  };
  // A floor that the trickle stays under, over a short window; only where
  // slowness is the point, as on a loaded machine any transfer can sit still
  // for a moment.
  limits.min_bytes_per_second = 100000;
  const auto dest = models / "ggml-base.bin";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The expected text picks the window: "stalls", "too slow" and "head too slow" contain "slow"
    // and get 300 ms, the other four get 0. A changed message can therefore change how its case
    // runs.
    limits.slow_window = std::chrono::milliseconds(c.says.find("slow") != std::string::npos ? 300 : 0);
    server.push(c.reply);
    Result<void> r;
    {
      // The file-size limit holds for the whole process, so the block lifts it before the checks.
      // The optional leaves the limit alone in cases that set none, and r is declared outside so
      // that it outlives the block.
      std::optional<SmallDisk> disk;
      if (c.disk != RLIM_INFINITY) disk.emplace(c.disk);
      r = download_file(recorder(), server.url() + "/x", dest, {sha1_hex(body), c.known ? c.known : body.size()},
                        limits);
    }
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.says), std::string::npos) << r.error();
    EXPECT_TRUE(in_models().empty()) << fmt::format("{}", fmt::join(in_models(), ", "));
  }
  server.push(ScriptedReply::text(200, body));
  // The last case left the window at 300 ms; without this reset an ordinary transfer would be held
  // to the floor.
  limits.slow_window = std::chrono::milliseconds(0);
  auto r = download_file(recorder(), server.url() + "/x", dest, {sha1_hex(body)}, limits);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(in_models(), std::vector<std::string>{"ggml-base.bin"});
}

// Interim heads are not the reply: a few before it change nothing, and a
// server that sends nothing else, however often, ends by the stall limit
// instead of holding the download.
TEST_F(ModelDownload, InterimHeadsAreNotTheReply) {
  const std::string body(100000, 'i');
  struct Case {
    const char* what;
    std::size_t heads;
    std::chrono::milliseconds window;  // the floor's
    bool completes;
  };
  // The largest size_t value stands for heads without end. Three heads at 100 ms delay the real
  // reply by about 0.3 s.
  const Case cases[] = {
      {"a few, then the file", 3, std::chrono::milliseconds(0), true},
      {"without end", static_cast<std::size_t>(-1), std::chrono::milliseconds(0), false},
      {"without end, under a short floor", static_cast<std::size_t>(-1), std::chrono::milliseconds(300), false},
  };
  const auto dest = models / "ggml-base.bin";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A server per case, so that one still sending heads plays no part in the next case.
    LocalHttpServer s;
    auto reply = ScriptedReply::text(200, body);
    reply.interim_heads = c.heads;
    // Well within the stall limit each.
    reply.trickle_every = std::chrono::milliseconds(100);
    s.push(reply);
    limits.slow_window = c.window;
    Result<void> r;
    // The 20 seconds bound the test itself: a download that took interim heads for progress would
    // otherwise never come back. r lives outside the lambda, which fills it by reference.
    ASSERT_TRUE(selvane::test_support::ends_in_time(
        [&] { r = download_file(recorder(), s.url() + "/x", dest, {sha1_hex(body), body.size()}, limits); },
        [&] { s.stop(); }, std::chrono::seconds(20)));
    if (c.completes) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(read_file(dest), body);
      // The other cases expect an empty models/, so the installed file is taken away again.
      fs::remove(dest);
    } else {
      ASSERT_FALSE(r);
      // A head arrives every 100 ms and still the error says nothing was received for 1 s, the
      // fixture's stall limit. The text is the same with the 300 ms floor, so the stall limit is
      // what ends both cases.
      EXPECT_EQ(r.error(), "Operation too slow: nothing sent or received for 1 s");
      EXPECT_TRUE(in_models().empty()) << fmt::format("{}", fmt::join(in_models(), ", "));
    }
  }
}

// One entry name starts with "./" and the others do not; both forms must land in the same model
// folder. The staging folder must be gone once the model is in place.
TEST_F(ModelDownload, ParakeetArchiveIsUnpackedIntoItsFolder) {
  const std::string archive = make_tar_gz({
      selvane::testing::dir("parakeet-tdt-0.6b-v3-int8"),
      file("parakeet-tdt-0.6b-v3-int8/config.json", "{}"),
      file("./parakeet-tdt-0.6b-v3-int8/vocab.txt", "a 0\n<blk> 1\n"),
  });
  server.push(ScriptedReply::text(200, archive, "application/gzip"));
  auto r = download_and_extract(recorder(), server.url() + "/parakeet-v3-int8.tar.gz", models,
                                "parakeet-tdt-0.6b-v3-int8", limits);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(models / "parakeet-tdt-0.6b-v3-int8" / "config.json"), "{}");
  EXPECT_EQ(read_file(models / "parakeet-tdt-0.6b-v3-int8" / "vocab.txt"), "a 0\n<blk> 1\n");
  EXPECT_FALSE(fs::exists(models / ".download-staging"));
  EXPECT_FALSE(events.empty());
}

// A download that fails, before a byte arrived or midway, leaves the model
// that was there as it was, and nothing of its own.
TEST_F(ModelDownload, ArchiveFailuresKeepTheModelThatWasThere) {
  struct Case {
    const char* what;
    std::optional<ScriptedReply> reply;  // none: nothing listens at the address
    std::string error_start;
  };
  auto archive_reply = [](const std::vector<Member>& members) {
    return ScriptedReply::text(200, make_tar_gz(members), "application/gzip");
  };
  auto truncated = archive_reply({file("parakeet-tdt-0.6b-v3-int8/config.json", "new"),
                                  file("parakeet-tdt-0.6b-v3-int8/big.bin", std::string(200000, 'z'))});
  // The announced length is far more than the half archive that follows, so the connection closes
  // in the middle of the body.
  truncated.headers.emplace_back("Content-Length", "10000000");
  truncated.body.resize(truncated.body.size() / 2);
  auto stalled = archive_reply({file("parakeet-tdt-0.6b-v3-int8/config.json", "new"),
                                file("parakeet-tdt-0.6b-v3-int8/big.bin", std::string(200000, 'z'))});
  // Here half of the archive arrives and the connection stays open, so the stall limit has to end
  // it.
  stalled.hold_after_bytes = stalled.body.size() / 2;
  std::vector<Case> cases = {
      {"connection refused", std::nullopt, ""},
      {"not found", ScriptedReply::text(404, "no"), "http status: 404"},
      {"broken gzip", ScriptedReply::text(200, "definitely not gzip data"), "extract: "},
      {"climbing entry", archive_reply({file("parakeet-tdt-0.6b-v3-int8/../../evil.txt", "x")}), "extract: "},
      {"absolute entry", archive_reply({file("/tmp/selvane-evil.txt", "x")}), "extract: "},
      {"symbolic link", archive_reply({symlink("parakeet-tdt-0.6b-v3-int8/link", "/etc/passwd")}), "extract: "},
      {"dropped connection midway", truncated, "extract: "},
      {"stalled midway", stalled, "extract: "},
  };
  const fs::path model = models / "parakeet-tdt-0.6b-v3-int8";
  // A nested file makes the comparison cover subfolders as well as the top level.
  fs::create_directories(model / "sub");
  selvane::testing::write_file(model / "config.json", "old");
  selvane::testing::write_file(model / "sub" / "weights.bin", std::string(5000, 'w'));
  // Taken once, before the first case, so a change made in one case would also show in those after
  // it.
  const auto before = folder_files(model);
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string url = server.url() + "/a.tar.gz";
    // A reply is queued just for cases that reach the server; one queued for the refused address
    // would stay there and answer the next case.
    if (c.reply) server.push(*c.reply);
    else url = refused_url("/a.tar.gz");
    auto r = download_and_extract(recorder(), url, models, "parakeet-tdt-0.6b-v3-int8", limits);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    EXPECT_EQ(folder_files(model), before);
    EXPECT_EQ(in_models(), std::vector<std::string>{"parakeet-tdt-0.6b-v3-int8"});
    // An entry that climbs two levels from the model folder lands in dir if unpacked straight into
    // models/, and in models/ if unpacked one folder deeper. This check and the one on in_models()
    // cover both places.
    EXPECT_TRUE(outside_models().empty());
    // The absolute path lies outside dir, so neither listing would show it.
    EXPECT_FALSE(fs::exists("/tmp/selvane-evil.txt"));
  }
  // A complete archive then replaces it whole.
  server.push(archive_reply({file("parakeet-tdt-0.6b-v3-int8/config.json", "new")}));
  auto r = download_and_extract(recorder(), server.url() + "/a.tar.gz", models, "parakeet-tdt-0.6b-v3-int8", limits);
  ASSERT_TRUE(r) << r.error();
  // The one entry proves a replacement and not a merge: sub/weights.bin of the old model is gone.
  EXPECT_EQ(folder_files(model), (std::map<std::string, std::string>{{"config.json", "new"}}));
  EXPECT_EQ(in_models(), std::vector<std::string>{"parakeet-tdt-0.6b-v3-int8"});
}

// A run killed between setting the old model aside and moving the new one in:
// the next download puts the old one back before anything else.
TEST_F(ModelDownload, AModelSetAsideByAKilledRunIsPutBackByTheNextDownload) {
  // The folder set aside holds the model's files directly, so putting it back gives config.json at
  // the top of the model folder.
  const fs::path aside = models / ".download-replaced";
  const fs::path model = models / "parakeet-tdt-0.6b-v3-int8";
  fs::create_directories(aside);
  selvane::testing::write_file(aside / "config.json", "old");
  // The download is made to fail, so the model found afterwards can only be the one put back, not
  // one from an archive.
  server.push(ScriptedReply::text(404, "no"));
  auto r = download_and_extract(recorder(), server.url() + "/a.tar.gz", models, "parakeet-tdt-0.6b-v3-int8", limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(folder_files(model), (std::map<std::string, std::string>{{"config.json", "old"}}));
  // The name .download-replaced must be gone too, since the folder was moved back and not copied.
  EXPECT_EQ(in_models(), std::vector<std::string>{"parakeet-tdt-0.6b-v3-int8"});

  // With a model in place, what was set aside is only an old copy.
  fs::create_directories(aside);
  // Three different contents, "old" in the model, "older" set aside and "new" in the archive, show
  // which copy ends up in place.
  selvane::testing::write_file(aside / "config.json", "older");
  server.push(ScriptedReply::text(
      200, make_tar_gz({file("parakeet-tdt-0.6b-v3-int8/config.json", "new")}), "application/gzip"));
  r = download_and_extract(recorder(), server.url() + "/a.tar.gz", models, "parakeet-tdt-0.6b-v3-int8", limits);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(folder_files(model), (std::map<std::string, std::string>{{"config.json", "new"}}));
  // The outdated copy is removed as well, so it cannot be put back over the new model by a later
  // run.
  EXPECT_EQ(in_models(), std::vector<std::string>{"parakeet-tdt-0.6b-v3-int8"});
}

// The headers promise 1000 bytes and none follow, so the fixture's one-second stall limit must end
// the call. Just the failure is checked, not its text.
TEST_F(ModelDownload, StalledTransferEndsWithAnError) {
  auto reply = ScriptedReply::text(200, "");
  reply.headers.emplace_back("Content-Length", "1000");
  reply.stall_after_headers = true;
  server.push(reply);
  auto r = download_file(recorder(), server.url() + "/x", models / "ggml-base.bin", {sha1_hex("a model")}, limits);
  ASSERT_FALSE(r);
}

}  // namespace
}  // namespace selvane::download
