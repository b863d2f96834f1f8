// The download_model body: its refusals, its states and its hand-over to the
// engine loader.
#include "download/model_download.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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
#include "download_fixture.h"

namespace selvane::download {
namespace {

namespace fs = std::filesystem;
using selvane::testing::LocalHttpServer;
using selvane::testing::make_tar_gz;
using selvane::testing::ScriptedReply;

// Each test gets a fresh data folder, an AppState on it and a local server to download from. The
// member order matters: dir is initialised from tmp.path(), so tmp must come before it, and app
// holds plain pointers to state and events, which are declared earlier and so are destroyed after
// it.
class DownloadModel : public ::testing::Test {
 protected:
  void SetUp() override {
    state = std::make_unique<AppState>(nullptr, dir, nullptr, Settings::defaults());
    app.state = state.get();
    app.events = &events;
    // whisper_base is a prefix that the file name is added to, while parakeet_archive is the whole
    // address of the archive.
    sources.whisper_base = server.url();
    sources.parakeet_archive = server.url() + "/parakeet-v3-int8.tar.gz";
    sources.connect_timeout = std::chrono::milliseconds(2000);
    // A reply that stops arriving ends after one second, which keeps the tests with a stalled
    // server short.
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

// The refusal has to come before the first event and the first request, hence the two empty lists
// at the end.
TEST_F(DownloadModel, CloudEngineHasNothingToDownload) {
  {
    // The inner block drops settings_lock before download_model is called, so the call is made
    // without the lock held.
    std::lock_guard lock(state->settings_lock);
    state->settings.engine = "groq";
  }
  auto r = download_model(app, sources);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "groq has no model to download — enter your API key in Settings");
  EXPECT_TRUE(events.events().empty());
  EXPECT_TRUE(server.requests().empty());
}

// The archives here are valid but lack the model folder. The download step passes, and the error
// is the one the loader gives when it finds no model or a broken one.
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
  // The case with a model folder comes last because that folder stays on disk, and the two before
  // it expect models/ to be empty.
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
    // The server's request list grows over the cases, so the check is for one more than before: 0
    // to 1, then 1 to 2, then 2 to 3.
    const size_t before = server.requests().size();
    server.push(ScriptedReply::text(200, make_tar_gz(c.members), "application/gzip"));
    auto r = download_model(app, sources);
    ASSERT_FALSE(r);
    // An archive without the model replaces nothing: a folder that was there
    // stays, and the loader says what is wrong with it.
    if (c.broken_model_before) {
      EXPECT_TRUE(r.error().starts_with("load parakeet: ")) << r.error();
    } else {
      EXPECT_EQ(r.error(), "parakeet model missing: " + model.string());
    }
    auto log = events.events();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().event, "selvane://state");
    EXPECT_EQ(log.front().payload, R"({"state":"downloading","detail":"parakeet"})");
    // After the opening state event there are progress events at most; a failed load sends no
    // second state event from here.
    for (size_t i = 1; i < log.size(); ++i) EXPECT_EQ(log[i].event, "selvane://download-progress");
    ASSERT_EQ(server.requests().size(), before + 1);
    EXPECT_EQ(server.requests().back().target, "/parakeet-v3-int8.tar.gz");
    std::vector<fs::path> in_models;
    for (const auto& e : fs::directory_iterator(dir / "models")) in_models.push_back(e.path());
    // An empty listing shows that neither the README nor a staging folder was left in models/. The
    // iterator throws if models/ itself is absent.
    EXPECT_EQ(in_models, c.broken_model_before ? std::vector<fs::path>{model} : std::vector<fs::path>{});
    if (c.broken_model_before) {
      EXPECT_EQ(selvane::testing::read_file(model / "config.json"), "{}");
    }
  }
}

// The first call is held open by a reply that announces 10 bytes and sends none, until the
// one-second stall limit ends it. The second call has to fall within that time.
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
  // Waiting for the request proves that the first download is under way; without it the second
  // call could win the race and be the one that runs.
  ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(5)));
  auto second = download_model(app, sources);
  // The thread uses app and sources by reference, and a thread that is still joinable when
  // destroyed ends the process, so it is joined before the checks that can leave the test.
  first.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kDownloadRunning);
  EXPECT_EQ(server.requests().size(), 1u);
  // The language was left at its default, which asks for the .en file; "de" asks for
  // ggml-base.bin, as the last test shows.
  EXPECT_EQ(server.requests()[0].target, "/ggml-base.en.bin");
}

// Another running instance of the program holds the models folder (its own
// open of the folder, locked as a download locks it).
TEST_F(DownloadModel, ADownloadWhileAnotherInstanceDownloadsIsRefused) {
  {
    std::lock_guard lock(state->settings_lock);
    state->settings.engine = "whisper";
  }
  fs::create_directories(dir / "models");
  // flock belongs to the open file description, not to the process, so this second open conflicts
  // with the download's own just as another process would.
  const int other = ::open((dir / "models").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  auto r = download_model(app, sources);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kDownloadRunning);
  EXPECT_TRUE(server.requests().empty());
  ::close(other);
  // Once it is done, a download goes ahead.
  server.push(ScriptedReply::text(404, "no"));
  // A 404 is enough here: the error can only come from a request that was made, so the lock no
  // longer stood in the way.
  r = download_model(app, sources);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "http status: 404");
}

// A model that is there but did not load (for want of memory, say) is
// downloaded again; a download that fails keeps it as it was.
TEST_F(DownloadModel, AFailedReDownloadKeepsTheModelThatWasThere) {
  {
    std::lock_guard lock(state->settings_lock);
    state->settings.engine = "parakeet";
    state->settings.language = "de";
  }
  const fs::path model = dir / "models" / "parakeet-tdt-0.6b-v3-int8";
  fs::create_directories(model);
  selvane::testing::write_file(model / "config.json", "{}");
  selvane::testing::write_file(model / "encoder.onnx", std::string(4000, 'e'));
  const auto before = folder_files(model);
  auto midway = ScriptedReply::text(
      200, make_tar_gz({selvane::testing::file("parakeet-tdt-0.6b-v3-int8/config.json", "{}"),
                        selvane::testing::file("parakeet-tdt-0.6b-v3-int8/encoder.onnx", std::string(300000, 'n'))}),
      "application/gzip");
  // The length is taken from the whole body before the body is halved, so the reply breaks off
  // short of what it announced.
  midway.headers.emplace_back("Content-Length", std::to_string(midway.body.size()));
  midway.body.resize(midway.body.size() / 2);
  struct Case {
    const char* what;
    std::optional<ScriptedReply> reply;  // none: the connection is refused
  };
  const std::vector<Case> cases = {{"connection refused", std::nullopt}, {"broken off midway", midway}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    sources.parakeet_archive = c.reply ? server.url() + "/parakeet-v3-int8.tar.gz" : refused_url("/p.tar.gz");
    if (c.reply) server.push(*c.reply);
    auto r = download_model(app, sources);
    ASSERT_FALSE(r);
    ASSERT_FALSE(events.events().empty());
    EXPECT_EQ(events.events().front().payload, R"({"state":"downloading","detail":"parakeet"})");
    // config.json is "{}" in the old model and in the archive alike; encoder.onnx tells them
    // apart, with 4000 times 'e' against 300000 times 'n'.
    EXPECT_EQ(folder_files(model), before);
    std::vector<fs::path> in_models;
    for (const auto& e : fs::directory_iterator(dir / "models")) in_models.push_back(e.path());
    EXPECT_EQ(in_models, std::vector<fs::path>{model});
  }
}

// With the digest table empty the name cannot be looked up, and the refusal comes before a request
// is made or the .part file is left on disk. run_model_download takes engine and language as
// arguments, so no settings are involved.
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
