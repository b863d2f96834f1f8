// The start-up pass over leftovers of killed runs, on real folders.
#include "app/leftover_sweep.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "../support/local_http_server.h"
#include "../support/temp_dir.h"
#include "core/settings.h"
#include "core/settings_file.h"
#include "download/model_download.h"
#include "download/model_replacement.h"
#include "engine/engine_choice.h"
#include "update/package_part.h"

namespace selvane::app {
namespace {

namespace fs = std::filesystem;
using selvane::testing::read_file;
using selvane::testing::TempDir;
using selvane::testing::write_file;

constexpr const char* kModel = "parakeet-tdt-0.6b-v3-int8";

// The id of a process that has ended.
std::int64_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

void age(const fs::path& p, std::chrono::minutes by) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - by);
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// What a real model download makes in the models folder of `data_dir` while
// its transfer runs: the server sends the reply's head, then holds the body
// until it stops, which fails the download.
std::set<std::string> names_a_download_makes(const fs::path& data_dir, const std::string& engine_name,
                                             const std::string& language, bool fast) {
  const fs::path models = data_dir / engine::kModelsDir;
  const auto before = names_in(models);
  selvane::testing::LocalHttpServer server;
  auto held = selvane::testing::ScriptedReply::text(200, std::string(4096, 'x'), "application/octet-stream");
  held.stall_after_headers = true;
  server.set_default(held);
  download::ModelSources sources;
  sources.whisper_base = server.url();
  sources.parakeet_archive = server.url() + "/model.tar.gz";
  for (std::string_view file : {engine::kWhisperTinyEn, engine::kWhisperBaseEn, engine::kWhisperBase})
    sources.whisper_files[std::string(file)] = {std::string(40, '0'), 4096};
  sources.stall_timeout = std::chrono::minutes(2);
  sources.slow_window = std::chrono::minutes(2);
  std::thread download([&] { (void)download::run_model_download({}, data_dir, engine_name, language, fast, sources); });

  std::set<std::string> made;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (made.empty() && std::chrono::steady_clock::now() < limit) {
    for (const auto& name : names_in(models))
      if (!before.contains(name)) made.insert(name);
    if (made.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  server.stop();
  download.join();
  return made;
}

// A lock on a file as an update download holds one (flock), taken through
// an open file of its own: another running copy of the program.
class HeldFile {
 public:
  explicit HeldFile(const fs::path& p) : fd_(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << p;
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0) << p;
  }
  ~HeldFile() { ::close(fd_); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

 private:
  int fd_;
};

// Another running copy of the program: a process that holds a file's lock
// as an update download does, until it is killed.
class HoldingProcess {
 public:
  explicit HoldingProcess(const fs::path& p) {
    int ready[2];
    EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const std::string path = p.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only calls that are safe after a fork.
      ::close(ready[0]);
      const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      const char held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
      if (::write(ready[1], &held, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char held = 'n';
    EXPECT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(held, 'y') << p;
  }
  ~HoldingProcess() { kill(); }
  HoldingProcess(const HoldingProcess&) = delete;
  HoldingProcess& operator=(const HoldingProcess&) = delete;

  // The copy ends without a word (a crash): the kernel lets go of its lock.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(std::exchange(pid_, -1), nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

class LeftoverSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    // The data folder is reached through a link, as a home on another disk is.
    fs::create_directories(tmp.path() / "disk" / "data");
    fs::create_directory_symlink(tmp.path() / "disk" / "data", tmp.path() / "data");
    places.data_dir = tmp.path() / "data";
    places.updates_dir = tmp.path() / "cache" / "updates";
    models = places.data_dir / "models";
    fs::create_directories(models);
    fs::create_directories(places.updates_dir);
  }
  fs::path file(const fs::path& p, const std::string& text = "x") {
    fs::create_directories(p.parent_path());
    write_file(p, text);
    return p;
  }
  std::set<fs::path> removed_by_sweep() {
    const auto removed = remove_leftovers(places);
    return {removed.begin(), removed.end()};
  }

  TempDir tmp;
  LeftoverPlaces places;
  fs::path models;
};

TEST_F(LeftoverSweep, LeftoversOfEachKindGoAndLookAlikesStay) {
  const fs::path data = places.data_dir;
  const fs::path updates = places.updates_dir;
  const std::int64_t ended = ended_process();
  // Something outside the program's folders that links lead to.
  const fs::path outside = file(tmp.path() / "elsewhere" / "precious.txt", "keep me");

  file(models / ".download-staging" / kModel / "encoder.onnx", "half");
  file(models / ".download-replaced" / "config.json", "old model");
  const std::set<fs::path> leftovers = {
      file(data / fmt::format(".settings.json.{}.3.tmp", ended)),
      models / ".download-staging",
      file(models / "ggml-base.part", "partial"),
      file(models / "ggml-tiny.en.part", "partial"),
      models / ".download-replaced",
      file(updates / "selvane-0.1.20.tar.gz.part-Ab12Cd", "package"),
  };
  fs::create_directory_symlink(tmp.path() / "elsewhere", models / ".download-staging" / "link");
  age(updates / "selvane-0.1.20.tar.gz.part-Ab12Cd", std::chrono::minutes(11));

  const std::vector<fs::path> kept = {
      // The settings, and a save in progress in a running process (this one).
      file(data / "settings.json", "{}"),
      file(data / fmt::format(".settings.json.{}.0.tmp", ::getpid())),
      file(data / "settings.json.rejected"),
      file(data / ".settings.json.12.tmp"),
      file(data / "ggml-base.part"),
      // A model in place, a finished Whisper file, other names.
      file(models / kModel / "config.json", "new model"),
      file(models / "ggml-base.bin", "model"),
      file(models / "ggml-large.part"),
      file(models / "notes.part"),
      // A package whose download runs in another instance (held below), and
      // a verified one waiting for its install.
      file(updates / "selvane-0.1.21.tar.gz.part-Zz9Yy8", "arriving"),
      file(updates / "selvane-0.1.20.tar.gz", "verified"),
      file(updates / "selvane-0.1.20.tar.gz.part-Ab12C", "not ours"),
  };
  age(updates / "selvane-0.1.20.tar.gz.part-Ab12C", std::chrono::minutes(60));
  age(updates / "selvane-0.1.21.tar.gz.part-Zz9Yy8", std::chrono::minutes(60));
  // Our names, but not of the kind the program makes: links and a folder.
  const std::vector<fs::path> links = {
      data / fmt::format(".settings.json.{}.4.tmp", ended),
      models / "ggml-base.en.part",
      updates / "selvane-0.1.19.tar.gz.part-Qq1Ww2",
  };
  for (const auto& l : links) fs::create_symlink(outside, l);
  const fs::path folder_named_as_file = data / fmt::format(".settings.json.{}.5.tmp", ended);
  file(folder_named_as_file / "inside");
  fs::create_symlink(tmp.path() / "elsewhere", tmp.path() / "cache" / "link");

  const HeldFile arriving(updates / "selvane-0.1.21.tar.gz.part-Zz9Yy8");

  EXPECT_EQ(removed_by_sweep(), leftovers);
  for (const auto& p : leftovers) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p))) << p;
  for (const auto& l : links) EXPECT_TRUE(fs::is_symlink(fs::symlink_status(l))) << l;
  EXPECT_TRUE(fs::exists(folder_named_as_file / "inside"));
  EXPECT_EQ(read_file(outside), "keep me");
  EXPECT_EQ(read_file(models / kModel / "config.json"), "new model");

  EXPECT_TRUE(remove_leftovers(places).empty());  // nothing left: nothing to do
}

TEST_F(LeftoverSweep, TheNamesEachMakerWritesGoAndLookAlikesStay) {
  const std::int64_t ended = ended_process();
  // A running download's own entries, each a name its real code made.
  std::set<std::string> partials;
  for (const auto& [language, fast] : {std::pair{"en", false}, {"en", true}, {"de", false}}) {
    const auto made = names_a_download_makes(places.data_dir, "whisper", language, fast);
    ASSERT_EQ(made.size(), 1u) << language << fast;
    partials.insert(*made.begin());
  }
  const auto staging = names_a_download_makes(places.data_dir, "parakeet", "en", false);
  ASSERT_EQ(staging.size(), 1u);
  ASSERT_TRUE(names_in(models).empty());  // each failed download took its own entry away

  std::set<fs::path> leftovers = {
      file(places.data_dir / settings_temp_name(kSettingsFileName, ended, 7)),
      file(models / *staging.begin() / kModel / "encoder.onnx", "half").parent_path().parent_path(),
      file(download::set_aside_model(models) / "config.json", "old model").parent_path(),
  };
  for (const auto& name : partials) leftovers.insert(file(models / name, "partial"));
  file(models / kModel / "config.json", "new model");
  fs::path package_part;
  {
    auto part = update::PackagePart::create(places.updates_dir / update::package_file_name("0.1.20"));
    ASSERT_TRUE(part) << part.error();
    package_part = part->path();
  }
  // Its name, left by a run killed while it downloaded.
  leftovers.insert(file(package_part, "package"));
  age(package_part, std::chrono::minutes(11));

  // Each name changed a little is someone else's, whatever its age.
  std::vector<fs::path> kept;
  for (const auto& made : leftovers) {
    const std::string name = made.filename().string();
    for (const auto& alike : {name + "~", "~" + name, name + ".old", name.substr(0, name.size() - 1)}) {
      kept.push_back(file(made.parent_path() / alike));
      age(kept.back(), std::chrono::minutes(60));
    }
  }

  EXPECT_EQ(removed_by_sweep(), leftovers);
  for (const auto& p : leftovers) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p))) << p;
  EXPECT_EQ(read_file(models / kModel / "config.json"), "new model");
}

// An update download may wait long before its first byte (redirects, each
// with its own wait) while its partial file stands untouched: the file is
// kept for as long as its download holds it, however old it looks, and an
// old file nobody holds goes.
TEST_F(LeftoverSweep, AnUpdateDownloadThatRunsKeepsItsPartialFile) {
  const fs::path updates = places.updates_dir;
  const fs::path final_path = updates / update::package_file_name("0.1.20");
  auto here = update::PackagePart::create(final_path);  // a download of this process
  ASSERT_TRUE(here) << here.error();
  const fs::path elsewhere = file(updates / "selvane-0.1.20.tar.gz.part-Ot4Er5", "arriving");
  const fs::path crashed = file(updates / "selvane-0.1.20.tar.gz.part-Cr4Sh1", "half");
  const fs::path stale = file(updates / "selvane-0.1.19.tar.gz.part-St4Le1", "old");
  // Too new to tell: its writer may not hold it yet.
  const fs::path fresh = file(updates / "selvane-0.1.21.tar.gz.part-Fr3Sh1", "just made");
  for (const auto& p : {here->path(), elsewhere, crashed, stale}) age(p, std::chrono::minutes(30));

  HoldingProcess other_copy(elsewhere);
  HoldingProcess crashed_copy(crashed);
  crashed_copy.kill();

  EXPECT_EQ(removed_by_sweep(), (std::set<fs::path>{crashed, stale}));
  EXPECT_TRUE(fs::exists(here->path()));
  EXPECT_EQ(read_file(elsewhere), "arriving");
  EXPECT_EQ(read_file(fresh), "just made");

  // The download goes on after the sweep, and its package is kept whole.
  ASSERT_TRUE(here->write("whole package"));
  ASSERT_TRUE(here->keep_as(final_path));
  EXPECT_EQ(read_file(final_path), "whole package");

  // Once the other copy is gone, its file is a leftover too.
  other_copy.kill();
  EXPECT_EQ(removed_by_sweep(), std::set<fs::path>{elsewhere});
  EXPECT_EQ(names_in(updates), (std::set<std::string>{final_path.filename().string(), fresh.filename().string()}));
}

TEST_F(LeftoverSweep, AModelSetAsideByAKilledDownloadIsPutBack) {
  file(models / ".download-replaced" / "config.json", "old model");
  file(models / ".download-staging" / kModel / "config.json", "new, maybe half");
  restore_set_aside_model(places.data_dir);
  EXPECT_EQ(read_file(models / kModel / "config.json"), "old model");
  EXPECT_FALSE(fs::exists(models / ".download-replaced"));
  EXPECT_EQ(removed_by_sweep(), std::set<fs::path>{models / ".download-staging"});
  EXPECT_EQ(read_file(models / kModel / "config.json"), "old model");

  // Also when the sweep is the first to see it.
  fs::rename(models / kModel, models / ".download-replaced");
  EXPECT_TRUE(removed_by_sweep().empty());
  EXPECT_EQ(read_file(models / kModel / "config.json"), "old model");
}

TEST_F(LeftoverSweep, TheModelsFolderIsLeftAloneWhileAnotherInstanceDownloads) {
  const std::int64_t ended = ended_process();
  file(models / ".download-replaced" / "config.json", "old model");
  file(models / ".download-staging" / kModel / "config.json", "arriving");
  file(models / "ggml-base.part", "arriving");
  const fs::path temp = file(places.data_dir / fmt::format(".settings.json.{}.0.tmp", ended));
  const int other = ::open(models.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  restore_set_aside_model(places.data_dir);
  EXPECT_EQ(removed_by_sweep(), std::set<fs::path>{temp});
  EXPECT_TRUE(fs::exists(models / ".download-replaced" / "config.json"));
  EXPECT_TRUE(fs::exists(models / ".download-staging" / kModel / "config.json"));
  EXPECT_TRUE(fs::exists(models / "ggml-base.part"));
  EXPECT_FALSE(fs::exists(models / kModel));
  ::close(other);
}

TEST_F(LeftoverSweep, MissingFoldersAreNothingToDo) {
  places.data_dir = tmp.path() / "no-data";
  places.updates_dir = tmp.path() / "no-cache" / "updates";
  restore_set_aside_model(places.data_dir);
  EXPECT_TRUE(remove_leftovers(places).empty());
  EXPECT_FALSE(fs::exists(places.data_dir));
  EXPECT_FALSE(fs::exists(places.updates_dir));
}

}  // namespace
}  // namespace selvane::app
