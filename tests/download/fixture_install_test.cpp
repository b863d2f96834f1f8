// A whole download_model round with real model fixtures: the files arrive
// from a local server, are checked and installed, and the engine loads them.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "../support/local_http_server.h"
#include "core/app_state.h"
#include "core/recording_event_sink.h"
#include "download/model_download.h"

namespace selvane::download {
namespace {

namespace fs = std::filesystem;
using selvane::testing::LocalHttpServer;
using selvane::testing::ScriptedReply;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string sha1_hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr);
  std::string out;
  for (unsigned i = 0; i < len; ++i) out += fmt::format("{:02x}", md[i]);
  return out;
}

// The folder packed as <top>/<files>, as the model archive holds it.
std::string pack_folder(const fs::path& folder, const std::string& top) {
  std::vector<char> buf(64 << 20);
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const auto& e : fs::directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    const std::string data = read_file(e.path());
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, (top + "/" + e.path().filename().string()).c_str());
    archive_entry_set_filetype(en, AE_IFREG);
    archive_entry_set_perm(en, 0644);
    archive_entry_set_size(en, static_cast<la_int64_t>(data.size()));
    archive_write_header(a, en);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

class FixtureInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / fmt::format("selvane-fi-{}", ::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    state = std::make_unique<AppState>(nullptr, dir, nullptr, Settings::defaults());
    app.state = state.get();
    app.events = &events;
    sources.whisper_base = server.url() + "/models";
    sources.parakeet_archive = server.url() + "/parakeet-v3-int8.tar.gz";
  }
  void TearDown() override { fs::remove_all(dir); }

  void choose(const std::string& engine, const std::string& language) {
    std::lock_guard lock(state->settings_lock);
    state->settings.engine = engine;
    state->settings.language = language;
  }
  bool engine_loaded() {
    std::lock_guard lock(state->engine_lock);
    return state->loaded_engine != nullptr;
  }

  fs::path dir;
  std::unique_ptr<AppState> state;
  RecordingEventSink events;
  App app;
  ModelSources sources;
  LocalHttpServer server;
};

TEST_F(FixtureInstall, WhisperModelIsDownloadedCheckedAndLoaded) {
  choose("whisper", "de");
  const std::string model = read_file(WHISPER_TEST_MODEL);
  ASSERT_FALSE(model.empty());
  sources.whisper_sha1["ggml-base.bin"] = sha1_hex(model);
  server.push(ScriptedReply::text(200, model, "application/octet-stream"));

  auto r = download_model(app, sources);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "downloaded");
  EXPECT_EQ(server.requests().at(0).target, "/models/ggml-base.bin");
  EXPECT_EQ(read_file(dir / "models" / "ggml-base.bin"), model);
  EXPECT_TRUE(engine_loaded());
  auto log = events.events();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log.front().payload, R"({"state":"downloading","detail":"whisper"})");
  EXPECT_EQ(log.back().payload, R"({"state":"idle","detail":"model ready"})");

  // Present now: a second call only loads.
  auto again = download_model(app, sources);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, "already downloaded");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(FixtureInstall, ParakeetArchiveIsUnpackedAndLoaded) {
  choose("parakeet", "de");
  server.push(ScriptedReply::text(
      200, pack_folder(fs::path(PARAKEET_FIXTURES) / "good", "parakeet-tdt-0.6b-v3-int8"),
      "application/gzip"));
  auto r = download_model(app, sources);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "downloaded");
  EXPECT_TRUE(fs::exists(dir / "models" / "parakeet-tdt-0.6b-v3-int8" / "config.json"));
  EXPECT_TRUE(engine_loaded());
}

}  // namespace
}  // namespace selvane::download
