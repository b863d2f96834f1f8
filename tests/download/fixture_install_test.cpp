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
#include "engine/engine.h"

namespace selvane::download {
namespace {

namespace fs = std::filesystem;
using selvane::testing::LocalHttpServer;
using selvane::testing::ScriptedReply;
using selvane::testing::pack_folder;
using selvane::testing::read_file;
using selvane::testing::sha1_hex;

// Runs the download with model files that the engines can really load, so success is seen in
// loaded_engine and not just in the files on disk. The sources keep their default time limits, as
// no test here stalls the server.
class FixtureInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    state = std::make_unique<AppState>(nullptr, dir, nullptr, Settings::defaults());
    app.state = state.get();
    app.events = &events;
    // The extra path part shows that the file name is added to the whole base: the request must be
    // for /models/ggml-base.bin.
    sources.whisper_base = server.url() + "/models";
    sources.parakeet_archive = server.url() + "/parakeet-v3-int8.tar.gz";
  }

  // Sets both values under one lock. The language matters for Whisper, where "de" selects
  // ggml-base.bin, the name the tests enter in the digest table.
  void choose(const std::string& engine, const std::string& language) {
    std::lock_guard lock(state->settings_lock);
    state->settings.engine = engine;
    state->settings.language = language;
  }
  // The lock is released on return, so the answer holds for later lines only because no download
  // is running in the tests at that point.
  bool engine_loaded() {
    std::lock_guard lock(state->engine_lock);
    return state->loaded_engine != nullptr;
  }

  selvane::testing::TempDir tmp;
  fs::path dir = tmp.path();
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
  // The digest check compares against this table, so the fixture's own SHA-1 and size are entered
  // under the name that "de" selects. Without this entry the fixture's content could not be
  // expected to pass.
  sources.whisper_files["ggml-base.bin"] = {sha1_hex(model), model.size()};
  server.push(ScriptedReply::text(200, model, "application/octet-stream"));

  auto r = download_model(app, sources);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "downloaded");
  EXPECT_EQ(server.requests().at(0).target, "/models/ggml-base.bin");
  EXPECT_EQ(read_file(dir / "models" / "ggml-base.bin"), model);
  EXPECT_TRUE(engine_loaded());
  auto log = events.events();
  // The downloading state, the ready state and at least one event between them.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log.front().payload, R"({"state":"downloading","detail":"whisper"})");
  EXPECT_EQ(log.back().payload, R"({"state":"idle","detail":"model ready"})");

  // Present now: a second call only loads.
  auto again = download_model(app, sources);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, "already downloaded");
  // Still the one request of the first call: the file on disk was used.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(FixtureInstall, ParakeetArchiveIsUnpackedAndLoaded) {
  choose("parakeet", "de");
  // pack_folder puts the fixture's files under the folder name that the loader looks for in
  // models/.
  server.push(ScriptedReply::text(
      200, pack_folder(fs::path(PARAKEET_FIXTURES) / "good", "parakeet-tdt-0.6b-v3-int8"),
      "application/gzip"));
  auto r = download_model(app, sources);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "downloaded");
  EXPECT_TRUE(fs::exists(dir / "models" / "parakeet-tdt-0.6b-v3-int8" / "config.json"));
  EXPECT_TRUE(engine_loaded());
}


// A home on another disk, a linked data folder or models folder: the model
// installs into the folder the link leads to and loads from the linked path.
TEST_F(FixtureInstall, ParakeetInstallsIntoADataFolderReachedThroughALink) {
  // Packed once, as all four cases send the same archive.
  const std::string archive =
      pack_folder(fs::path(PARAKEET_FIXTURES) / "good", "parakeet-tdt-0.6b-v3-int8");
  struct Case {
    const char* what;
    fs::path link;       // under the case's folder
    fs::path points_to;  // the link's target, under the case's folder
    bool relative;       // the link holds a relative path
    fs::path data;       // the data folder the program is given, through the link
    fs::path lands;      // where the models folder really is
  };
  // In the last case the link home/.local holds ../disk/local, so data folder
  // home/.local/share/selvane really lies in disk/local/share/selvane.
  const std::vector<Case> cases = {
      {"a parent of the data folder", "share", "disk/share", false, "share/com.orlenfield.selvane",
       "disk/share/com.orlenfield.selvane/models"},
      {"the data folder itself", "data", "disk/selvane", false, "data", "disk/selvane/models"},
      {"the models folder", "data/models", "disk/models", false, "data", "disk/models"},
      {"a relative link above", "home/.local", "disk/local", true, "home/.local/share/selvane",
       "disk/local/share/selvane/models"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A root folder per case (case0, case1 and so on) keeps the links and installed models of one
    // case out of the next.
    const fs::path root = dir / fmt::format("case{}", n++);
    const fs::path link = root / c.link;
    fs::create_directories(root / c.points_to);
    // create_directory_symlink does not make missing parents, so the folder that holds the link
    // has to exist first.
    fs::create_directories(link.parent_path());
    // The system resolves a relative link from the folder the link is in, so the path is worked
    // out from link.parent_path() and not from root.
    fs::create_directory_symlink(
        c.relative ? fs::relative(root / c.points_to, link.parent_path()) : root / c.points_to, link);
    // The data folder is given when the state is built, so the fixture's state, which points at
    // dir, cannot serve here.
    AppState linked(nullptr, root / c.data, nullptr, Settings::defaults());
    linked.settings.engine = "parakeet";
    linked.settings.language = "de";
    // The copy keeps the fixture's event sink and changes just the state pointer; app itself still
    // points at the fixture's state.
    App linked_app = app;
    linked_app.state = &linked;
    server.push(ScriptedReply::text(200, archive, "application/gzip"));
    auto r = download_model(linked_app, sources);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "downloaded");
    // Looks at the real folder without going through the link. A link that had been replaced by a
    // plain folder would leave this path empty.
    EXPECT_TRUE(fs::is_regular_file(root / c.lands / "parakeet-tdt-0.6b-v3-int8" / "config.json"));
    EXPECT_FALSE(fs::exists(root / c.lands / ".download-staging"));
    // Declared after linked, so the lock is released before the state that owns the mutex is
    // destroyed.
    std::lock_guard lock(linked.engine_lock);
    EXPECT_NE(linked.loaded_engine, nullptr);
  }
}

// The archive as `tar -C <folder> -czf <archive> .` packs it: a "./" root
// entry, and here a README beside the model folder.
std::string packed_with_tar(const fs::path& work) {
  // Needs the tar program. The result is an empty string when tar fails, which the caller must
  // check before using it as a reply. The paths stand in single quotes for the shell, so work must
  // not contain one.
  const fs::path root = work / "pack";
  fs::create_directories(root);
  fs::copy(fs::path(PARAKEET_FIXTURES) / "good", root / "parakeet-tdt-0.6b-v3-int8", fs::copy_options::recursive);
  selvane::testing::write_file(root / "README", "the model's licence");
  const fs::path archive = work / "parakeet-v3-int8.tar.gz";
  const std::string command = fmt::format("tar -C '{}' -czf '{}' .", root.string(), archive.string());
  if (std::system(command.c_str()) != 0) return "";
  return read_file(archive);
}

TEST_F(FixtureInstall, ArchivePackedFromItsParentFolderInstallsOnlyTheModel) {
  choose("parakeet", "de");
  // Packing happens in a second temporary folder, because the test lists dir and expects nothing
  // in it but models.
  selvane::testing::TempDir work;
  const std::string archive = packed_with_tar(work.path());
  ASSERT_FALSE(archive.empty());
  server.push(ScriptedReply::text(200, archive, "application/gzip"));
  auto r = download_model(app, sources);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "downloaded");
  EXPECT_TRUE(engine_loaded());
  std::vector<std::string> top;
  for (const auto& e : fs::directory_iterator(dir)) top.push_back(e.path().filename().string());
  // One expected name means the listing needs no sorting, although directory_iterator gives no
  // fixed order. A README or a staging folder here would make the list longer.
  EXPECT_EQ(top, std::vector<std::string>{"models"});
  std::vector<std::string> in_models;
  for (const auto& e : fs::directory_iterator(dir / "models")) in_models.push_back(e.path().filename().string());
  EXPECT_EQ(in_models, std::vector<std::string>{"parakeet-tdt-0.6b-v3-int8"});
}

// A model folder or file that is there but does not load is downloaded again
// and replaced.
TEST_F(FixtureInstall, ModelPresentButBrokenIsDownloadedAgain) {
  const std::string whisper = read_file(WHISPER_TEST_MODEL);
  sources.whisper_files["ggml-base.bin"] = {sha1_hex(whisper), whisper.size()};
  struct Case {
    const char* engine;
    fs::path broken;  // under models/
    ScriptedReply reply;
  };
  // The Whisper model is a file directly in models/, so its parent path is empty and stale.bin
  // lands beside it. For Parakeet the parent is the model folder, and stale.bin lands inside.
  const std::vector<Case> cases = {
      {"whisper", "ggml-base.bin", ScriptedReply::text(200, whisper, "application/octet-stream")},
      {"parakeet", fs::path("parakeet-tdt-0.6b-v3-int8") / "config.json",
       ScriptedReply::text(200, pack_folder(fs::path(PARAKEET_FIXTURES) / "good", "parakeet-tdt-0.6b-v3-int8"),
                           "application/gzip")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.engine);
    choose(c.engine, "de");
    {
      // The engine loaded by the case before must go, or engine_loaded() would be true without a
      // new load.
      std::lock_guard lock(state->engine_lock);
      state->loaded_engine.reset();
    }
    fs::create_directories((dir / "models" / c.broken).parent_path());
    selvane::testing::write_file(dir / "models" / c.broken, "not a model");
    selvane::testing::write_file(dir / "models" / c.broken.parent_path() / "stale.bin", "left over");
    const size_t before = server.requests().size();
    server.push(c.reply);
    auto r = download_model(app, sources);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "downloaded");
    EXPECT_EQ(server.requests().size(), before + 1);
    // An ASSERT, since the next line follows the pointer.
    ASSERT_TRUE(engine_loaded());
    EXPECT_EQ(state->loaded_engine->name(), c.engine);
    EXPECT_NE(read_file(dir / "models" / c.broken), "not a model");
    // The model folder is replaced whole, so a file the archive lacks must be gone. The
    // std::string makes this a comparison of text; two char pointers would compare addresses.
    if (c.engine == std::string("parakeet")) {
      EXPECT_FALSE(fs::exists(dir / "models" / "parakeet-tdt-0.6b-v3-int8" / "stale.bin"));
    }
  }
}

}  // namespace
}  // namespace selvane::download
