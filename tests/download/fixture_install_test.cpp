// A whole download_model round with real model fixtures: the files arrive
// from a local server, are checked and installed, and the engine loads them.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "../support/local_http_server.h"
#include "../support/sha1.h"
#include "../support/tar_gz.h"
#include "../support/temp_dir.h"
#include "core/app_state.h"
#include "core/recording_event_sink.h"
#include "download/model_download.h"

namespace selvane::download {
namespace {

namespace fs = std::filesystem;
using selvane::testing::LocalHttpServer;
using selvane::testing::ScriptedReply;
using selvane::testing::pack_folder;
using selvane::testing::read_file;
using selvane::testing::sha1_hex;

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
