// A new model folder taking the place of the one there, and the names the
// downloads give their temporary entries in the models folder.
#include "download/model_replacement.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "download/file_download.h"
#include "engine/engine_choice.h"

namespace selvane::download {
namespace {

namespace fs = std::filesystem;
using selvane::testing::read_file;
using selvane::testing::TempDir;
using selvane::testing::write_file;

constexpr const char* kModel = "parakeet-tdt-0.6b-v3-int8";

// Crosses an old model that is present or absent with a flush that succeeds or fails. The flush is
// passed in as a function, so a disk error can be forced at will, and the file read afterwards
// shows the outcome: "new" after a good flush, and after a bad one what was there before.
TEST(ModelReplacement, TheOldModelGoesOnlyOnceTheRenamesAreOnTheDisk) {
  struct Case {
    const char* what;
    bool had_old;
    bool flushed;                      // the flush of the models folder succeeds
    // No value means that final_dir must not exist at all, as after a first install whose flush
    // failed.
    std::optional<std::string> model;  // the model folder's file afterwards
  };
  const std::vector<Case> cases = {
      {"replacing, flushed", true, true, "new"},
      {"replacing, flush failed", true, false, "old"},
      {"first install, flushed", false, true, "new"},
      {"first install, flush failed", false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const fs::path models = tmp.path() / "models";
    const fs::path final_dir = models / kModel;
    const fs::path fresh = models / "unpacked" / kModel;
    fs::create_directories(fresh);
    write_file(fresh / "config.json", "new");
    if (c.had_old) {
      fs::create_directories(final_dir);
      write_file(final_dir / "config.json", "old");
    }
    std::vector<fs::path> flushes;
    // What a disk with a failing write-back answers.
    const SyncPath sync = [&](const fs::path& p) -> Result<void> {
      // The path is recorded before the answer is chosen, so a failing flush is counted as well.
      flushes.push_back(p);
      if (!c.flushed) return fail(p.string() + ": Input/output error");
      return {};
    };

    const auto replaced = replace_model(fresh, final_dir, models, sync);

    EXPECT_EQ(replaced.has_value(), c.flushed);
    if (!replaced) {
      // The message of the sync function comes back unchanged behind the "extract: " prefix.
      EXPECT_EQ(replaced.error(), "extract: " + models.string() + ": Input/output error");
    }
    // Ends the test when nothing was flushed, since front() on an empty vector is undefined.
    ASSERT_FALSE(flushes.empty());
    // Only the first flush is pinned to the models folder; further flushes may follow.
    EXPECT_EQ(flushes.front(), models);
    if (c.model) {
      EXPECT_EQ(read_file(final_dir / "config.json"), *c.model);
    } else {
      // symlink_status does not follow links, so even a dangling link left at this place would
      // fail the check.
      EXPECT_FALSE(fs::exists(fs::symlink_status(final_dir)));
    }
    // Nothing is left aside; a failed install leaves the new folder where
    // it was, for the download to clear away with its staging folder.
    EXPECT_FALSE(fs::exists(fs::symlink_status(set_aside_model(models))));
    EXPECT_EQ(fs::exists(fresh / "config.json"), !c.flushed);
  }
}

enum class Made { None, Partial, Staging, SetAside };

// Asks the three recognisers in a fixed order and reports the first that matches, so a table row
// can name one expected maker.
Made made_by_downloads(std::string_view name) {
  if (is_partial_whisper_download(name)) return Made::Partial;
  if (is_download_staging(name)) return Made::Staging;
  if (is_set_aside_model(name)) return Made::SetAside;
  return Made::None;
}

TEST(ModelsFolderNames, OnlyWhatTheDownloadsMakeThereIsTheirs) {
  // Each name as its maker writes it.
  const fs::path models = "/data/models";
  for (std::string_view file : {engine::kWhisperTinyEn, engine::kWhisperBaseEn, engine::kWhisperBase}) {
    // The maker's own output is fed to the recogniser, so a change to one of the two alone fails
    // here.
    const fs::path partial = partial_download_path(models / file);
    SCOPED_TRACE(partial.string());
    EXPECT_EQ(partial.parent_path(), models);
    EXPECT_EQ(made_by_downloads(partial.filename().string()), Made::Partial);
    EXPECT_EQ(made_by_downloads(file), Made::None);
  }
  EXPECT_EQ(set_aside_model(models).parent_path(), models);
  EXPECT_EQ(made_by_downloads(set_aside_model(models).filename().string()), Made::SetAside);

  struct Case {
    std::string name;
    Made made;
  };
  // Literal names pin the spelling on disk, near misses included: "ggml-base.part" is a partial
  // file, but "ggml-base.en.bin.part" is not, as the suffix has to take the place of .bin, nor is
  // "ggml-large.part", which belongs to none of the three models above.
  const std::vector<Case> cases = {
      {".download-staging", Made::Staging},
      {".download-replaced", Made::SetAside},
      {"ggml-tiny.en.part", Made::Partial},
      {"ggml-base.en.part", Made::Partial},
      {"ggml-base.part", Made::Partial},
      {"ggml-base.bin", Made::None},
      {"ggml-large.part", Made::None},
      {"ggml-base.en.bin.part", Made::None},
      {"my-notes.part", Made::None},
      {".download-staging2", Made::None},
      {"download-staging", Made::None},
      {".download-replaced~", Made::None},
      {"parakeet-tdt-0.6b-v3-int8", Made::None},
      {".settings.json.12.1.tmp", Made::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(made_by_downloads(c.name), c.made);
  }
}

}  // namespace
}  // namespace selvane::download
