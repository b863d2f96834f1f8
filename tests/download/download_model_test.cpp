// The download_model body: its refusals, its states and its hand-over to the
// engine loader.
#include "download/model_download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>
#include <thread>

#include "../support/local_http_server.h"
#include "../support/tar_gz.h"
#include "../support/temp_dir.h"
#include "core/app_state.h"
#include "core/recording_event_sink.h"

namespace selvane::download {
namespace {

namespace fs = std::filesystem;
using selvane::testing::LocalHttpServer;
using selvane::testing::make_tar_gz;
using selvane::testing::ScriptedReply;

class DownloadModel : public ::testing::Test {
 protected:
  void SetUp() override {
    state = std::make_unique<AppState>(nullptr, dir, nullptr, Settings::defaults());
    app.state = state.get();
    app.events = &events;
    sources.whisper_base = server.url();
    sources.parakeet_archive = server.url() + "/parakeet-v3-int8.tar.gz";
    sources.connect_timeout = std::chrono::milliseconds(2000);
    sources.stall_timeout = std::chrono::milliseconds(1000);
    sources.whisper_files = default_model_sources().whisper_files;
  }

  selvane::testing::TempDir tmp;
  fs::path dir = tmp.path();
  std::unique_ptr<AppState> state;
  RecordingEventSink events;
  App app;
  ModelSources sources;
  LocalHttpServer server;
};

TEST_F(DownloadModel, CloudEngineHasNothingToDownload) {
  {
    std::lock_guard lock(state->settings_lock);
    state->settings.engine = "groq";
  }
  auto r = download_model(app, sources);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "groq has no model to download — enter your API key in Settings");
  EXPECT_TRUE(events.events().empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadModel, ArchiveWithoutTheModelFolderEndsInTheLoaderError) {
  {
    std::lock_guard lock(state->settings_lock);
    state->settings.engine = "parakeet";
    state->settings.language = "de";
  }
  struct Case {
    const char* what;
    std::vector<selvane::testing::Member> members;
    bool broken_model_before;  // a model folder that does not load is there
  };
  const std::vector<Case> cases = {
      {"empty archive", {}, false},
      {"only a root and a README", {selvane::testing::dir("./"), selvane::testing::file("./README", "r")}, false},
      {"replacing a model that does not load", {selvane::testing::file("README", "r")}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    const auto model = dir / "models" / "parakeet-tdt-0.6b-v3-int8";
    if (c.broken_model_before) {
      fs::create_directories(model);
      std::ofstream(model / "config.json") << "{}";
    }
    const size_t before = server.requests().size();
    server.push(ScriptedReply::text(200, make_tar_gz(c.members), "application/gzip"));
    auto r = download_model(app, sources);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "parakeet model missing: " + model.string());
    auto log = events.events();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().event, "selvane://state");
    EXPECT_EQ(log.front().payload, R"({"state":"downloading","detail":"parakeet"})");
    for (size_t i = 1; i < log.size(); ++i) EXPECT_EQ(log[i].event, "selvane://download-progress");
    ASSERT_EQ(server.requests().size(), before + 1);
    EXPECT_EQ(server.requests().back().target, "/parakeet-v3-int8.tar.gz");
    std::vector<fs::path> in_models;
    for (const auto& e : fs::directory_iterator(dir / "models")) in_models.push_back(e.path());
    EXPECT_TRUE(in_models.empty());
  }
}

TEST_F(DownloadModel, SecondCallWhileOneRunsIsRefused) {
  {
    std::lock_guard lock(state->settings_lock);
    state->settings.engine = "whisper";
  }
  auto slow = ScriptedReply::text(200, "");
  slow.headers.emplace_back("Content-Length", "10");
  slow.stall_after_headers = true;
  server.push(slow);
  std::thread first([&] { (void)download_model(app, sources); });
  ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(5)));
  auto second = download_model(app, sources);
  first.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kDownloadRunning);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/ggml-base.en.bin");
}


TEST_F(DownloadModel, WhisperFileWithoutAKnownDigestIsNotRequested) {
  sources.whisper_files.clear();
  auto r = run_model_download(nullptr, dir, "whisper", "de", false, sources);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ggml-base.bin has no known SHA-1 digest to check it against, so it is not downloaded");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(dir / "models" / "ggml-base.part"));
}

}  // namespace
}  // namespace selvane::download
