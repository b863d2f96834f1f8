// Which names count as leftovers of killed runs, folder by folder: the names
// each maker writes, in the folder it writes them to only. What each maker's
// own look-alikes are is tested beside it (settings file, downloads, update
// package).
#include "app/leftover_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "core/settings.h"
#include "core/settings_file.h"
#include "download/file_download.h"
#include "download/model_replacement.h"
#include "engine/engine_choice.h"
#include "update/package_part.h"

namespace selvane::app {
namespace {

using Kind = Leftover::Kind;

struct Case {
  LeftoverFolder where;
  std::string name;
  std::optional<Kind> kind;  // none: not ours, kept
  std::int64_t writer = 0;
};

TEST(LeftoverNames, OnlyNamesTheProgramMakesInThatFolder) {
  const auto D = LeftoverFolder::Data;
  const auto M = LeftoverFolder::Models;
  const auto U = LeftoverFolder::Updates;
  selvane::testing::TempDir tmp;
  const std::string settings_temp = settings_temp_name(kSettingsFileName, 4242, 3);
  const std::string whisper_part = download::partial_download_path(engine::kWhisperBaseEn).string();
  const std::string set_aside = download::set_aside_model(tmp.path()).filename().string();
  auto part = update::PackagePart::create(tmp.path() / update::package_file_name("0.1.20"));
  ASSERT_TRUE(part) << part.error();
  const std::string package_part = part->path().filename().string();

  const std::vector<Case> cases = {
      {D, settings_temp, Kind::SettingsTemp, 4242},
      {M, settings_temp, std::nullopt},
      {U, settings_temp, std::nullopt},
      {M, whisper_part, Kind::WhisperPart},
      {D, whisper_part, std::nullopt},
      {U, whisper_part, std::nullopt},
      {M, ".download-staging", Kind::ModelStaging},
      {D, ".download-staging", std::nullopt},  // only in the models folder
      {U, ".download-staging", std::nullopt},
      {M, set_aside, Kind::ReplacedModel},
      {D, set_aside, std::nullopt},
      {U, set_aside, std::nullopt},
      {U, package_part, Kind::UpdatePart},
      {D, package_part, std::nullopt},
      {M, package_part, std::nullopt},
      {D, "settings.json", std::nullopt},
      {D, "models", std::nullopt},
      {M, "ggml-base.bin", std::nullopt},
      {U, update::package_file_name("0.1.20"), std::nullopt},  // a verified package waits for its install
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = leftover_named(c.where, c.name);
    ASSERT_EQ(got.has_value(), c.kind.has_value());
    if (!got) continue;
    EXPECT_EQ(got->kind, *c.kind);
    EXPECT_EQ(got->writer, c.writer);
    EXPECT_EQ(got->folder, *c.kind == Kind::ModelStaging || *c.kind == Kind::ReplacedModel);
  }
}

}  // namespace
}  // namespace selvane::app
