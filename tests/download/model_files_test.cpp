// Whisper file and Parakeet archive downloads against a local HTTP server.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "../support/local_http_server.h"
#include "../support/sha1.h"
#include "../support/tar_gz.h"
#include "../support/temp_dir.h"
#include "download/file_download.h"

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

class ModelDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / fmt::format("selvane-dl-{}-{}", ::getpid(), counter++);
    fs::remove_all(dir);
    models = dir / "models";
    fs::create_directories(models);
    limits.connect_timeout = std::chrono::milliseconds(2000);
    limits.stall_timeout = std::chrono::milliseconds(1000);
  }
  void TearDown() override { fs::remove_all(dir); }

  EmitProgress recorder() {
    return [this](const std::string& j) {
      std::lock_guard lock(mu);
      events.push_back(j);
    };
  }
  // Everything under dir that is not inside models/.
  std::vector<fs::path> outside_models() {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      auto rel = fs::relative(e.path(), dir);
      if (*rel.begin() != "models") out.push_back(rel);
    }
    return out;
  }

  static inline int counter = 0;
  fs::path dir, models;
  ModelSources limits;
  std::mutex mu;
  std::vector<std::string> events;
  LocalHttpServer server;
};

TEST_F(ModelDownload, WhisperFileWithLengthIsInstalledWithTwoEvents) {
  const std::string body(100000, 'w');
  server.push(ScriptedReply::text(200, body, "application/octet-stream"));
  auto dest = models / "ggml-base.en.bin";
  auto r = download_file(recorder(), server.url() + "/ggml-base.en.bin", dest, sha1_hex(body), limits);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(dest), body);
  EXPECT_FALSE(fs::exists(models / "ggml-base.en.part"));
  // A body that ends within 500 ms: the end-of-body event and the final one.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], R"({"done_mb":0.1,"pct":100,"total_mb":0.1})");
  EXPECT_EQ(events[1], events[0]);
}

TEST_F(ModelDownload, WhisperFileWithoutLengthReportsNullPercent) {
  const std::string body(5000, 'x');
  auto reply = ScriptedReply::text(200, body, "application/octet-stream");
  reply.no_content_length = true;
  server.push(reply);
  auto dest = models / "ggml-base.bin";
  auto r = download_file(recorder(), server.url() + "/ggml-base.bin", dest, sha1_hex(body), limits);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(dest), body);
  ASSERT_FALSE(events.empty());
  for (const auto& e : events) EXPECT_EQ(e, R"({"done_mb":0.0,"pct":null,"total_mb":null})");
}

TEST_F(ModelDownload, WhisperDigestMismatchLeavesNoModelFile) {
  server.push(ScriptedReply::text(200, "not the model"));
  auto dest = models / "ggml-tiny.en.bin";
  auto r = download_file(recorder(), server.url() + "/x", dest, sha1_hex("the model"), limits);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("SHA-1"), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_FALSE(fs::exists(models / "ggml-tiny.en.part"));
}

TEST_F(ModelDownload, WhisperNotFoundTouchesNoFile) {
  server.push(ScriptedReply::text(404, "missing"));
  auto dest = models / "ggml-base.bin";
  auto r = download_file(recorder(), server.url() + "/x", dest, "", limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "http status: 404");
  EXPECT_TRUE(fs::is_empty(models));
}

TEST_F(ModelDownload, WhisperBrokenTransferKeepsThePartialFileOnly) {
  auto reply = ScriptedReply::text(200, std::string(1000, 'p'));
  reply.headers.emplace_back("Content-Length", "100000");  // then the connection closes early
  server.push(reply);
  auto dest = models / "ggml-base.bin";
  auto r = download_file(recorder(), server.url() + "/x", dest, "", limits);
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_TRUE(fs::exists(models / "ggml-base.part"));
}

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

TEST_F(ModelDownload, ArchiveFailuresLeaveNoModelFolderAndNothingOutside) {
  struct Case {
    const char* what;
    ScriptedReply reply;
    std::string error_start;
  };
  auto archive_reply = [](const std::vector<Member>& members) {
    return ScriptedReply::text(200, make_tar_gz(members), "application/gzip");
  };
  auto truncated = archive_reply({file("parakeet-tdt-0.6b-v3-int8/big.bin", std::string(200000, 'z'))});
  truncated.headers.emplace_back("Content-Length", "10000000");
  truncated.body.resize(truncated.body.size() / 2);
  std::vector<Case> cases = {
      {"not found", ScriptedReply::text(404, "no"), "http status: 404"},
      {"broken gzip", ScriptedReply::text(200, "definitely not gzip data"), "extract: "},
      {"climbing entry", archive_reply({file("parakeet-tdt-0.6b-v3-int8/../../evil.txt", "x")}), "extract: "},
      {"absolute entry", archive_reply({file("/tmp/selvane-evil.txt", "x")}), "extract: "},
      {"entry beside the folder", archive_reply({file("other/file.txt", "x")}), "extract: "},
      {"symbolic link", archive_reply({symlink("parakeet-tdt-0.6b-v3-int8/link", "/etc/passwd")}), "extract: "},
      {"dropped connection", truncated, "extract: "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An earlier partial unpack must not survive a failed attempt.
    fs::create_directories(models / "parakeet-tdt-0.6b-v3-int8");
    server.push(c.reply);
    auto r = download_and_extract(recorder(), server.url() + "/a.tar.gz", models,
                                  "parakeet-tdt-0.6b-v3-int8", limits);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    EXPECT_FALSE(fs::exists(models / "parakeet-tdt-0.6b-v3-int8"));
    EXPECT_FALSE(fs::exists(models / ".download-staging"));
    EXPECT_TRUE(outside_models().empty());
    EXPECT_FALSE(fs::exists("/tmp/selvane-evil.txt"));
  }
}

TEST_F(ModelDownload, StalledTransferEndsWithAnError) {
  auto reply = ScriptedReply::text(200, "");
  reply.headers.emplace_back("Content-Length", "1000");
  reply.stall_after_headers = true;
  server.push(reply);
  auto r = download_file(recorder(), server.url() + "/x", models / "ggml-base.bin", "", limits);
  ASSERT_FALSE(r);
}

}  // namespace
}  // namespace selvane::download
