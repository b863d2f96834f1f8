// Which names count as leftovers of killed runs, folder by folder.
#include "app/leftover_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  const std::vector<Case> cases = {
      // Settings temporaries: ".settings.json.<pid>.<n>.tmp".
      {D, ".settings.json.4242.0.tmp", Kind::SettingsTemp, 4242},
      {D, ".settings.json.1.17.tmp", Kind::SettingsTemp, 1},
      {D, ".settings.json.2147483647.4294967295.tmp", Kind::SettingsTemp, 2147483647},
      {D, ".settings.json.2147483648.0.tmp", std::nullopt},  // not a process id
      {D, ".settings.json.12.4294967296.tmp", std::nullopt},
      {D, ".settings.json.0.1.tmp", std::nullopt},
      {D, ".settings.json.012.1.tmp", std::nullopt},
      {D, ".settings.json.12.01.tmp", std::nullopt},
      {D, ".settings.json.-12.1.tmp", std::nullopt},
      {D, ".settings.json.+12.1.tmp", std::nullopt},
      {D, ".settings.json.12.tmp", std::nullopt},
      {D, ".settings.json.12.1.2.tmp", std::nullopt},
      {D, ".settings.json..1.tmp", std::nullopt},
      {D, ".settings.json.12.1.tmp~", std::nullopt},
      {D, ".settings.json.12.1.TMP", std::nullopt},
      {D, "settings.json.12.1.tmp", std::nullopt},
      {D, ".Settings.json.12.1.tmp", std::nullopt},
      {D, ".settings.json.12.x.tmp", std::nullopt},
      {D, "settings.json", std::nullopt},
      {D, "settings.json.rejected", std::nullopt},
      {D, ".other.json.12.1.tmp", std::nullopt},
      {D, "models", std::nullopt},
      {D, ".download-staging", std::nullopt},  // only in the models folder
      {D, "ggml-base.part", std::nullopt},
      // The models folder.
      {M, ".download-staging", Kind::ModelStaging},
      {M, ".download-replaced", Kind::ReplacedModel},
      {M, "ggml-tiny.en.part", Kind::WhisperPart},
      {M, "ggml-base.en.part", Kind::WhisperPart},
      {M, "ggml-base.part", Kind::WhisperPart},
      {M, "ggml-base.bin", std::nullopt},
      {M, "ggml-large.part", std::nullopt},
      {M, "ggml-base.en.bin.part", std::nullopt},
      {M, "my-notes.part", std::nullopt},
      {M, ".download-staging2", std::nullopt},
      {M, "download-staging", std::nullopt},
      {M, "parakeet-tdt-0.6b-v3-int8", std::nullopt},
      {M, ".settings.json.12.1.tmp", std::nullopt},
      // Update packages streaming in.
      {U, "selvane-0.1.20.tar.gz.part-a1B2c3", Kind::UpdatePart},
      {U, "selvane-1.0.0-beta.2+build.7.tar.gz.part-XXXXXX", Kind::UpdatePart},
      {U, "selvane-0.1.20.tar.gz", std::nullopt},  // a verified package waits for its install
      {U, "selvane-0.1.20.tar.gz.part-a1B2c", std::nullopt},
      {U, "selvane-0.1.20.tar.gz.part-a1B2c3d", std::nullopt},
      {U, "selvane-0.1.20.tar.gz.part-a1B.c3", std::nullopt},
      {U, "selvane-0.1.20.tar.gz.part-a1B/c3", std::nullopt},
      {U, "selvane-0.1.20.tar.gz.part_a1B2c3", std::nullopt},
      {U, "selvane-0.1.tar.gz.part-a1B2c3", std::nullopt},
      {U, "selvane-v0.1.20.tar.gz.part-a1B2c3", std::nullopt},
      {U, "selvane-01.1.20.tar.gz.part-a1B2c3", std::nullopt},
      {U, "selvane-.tar.gz.part-a1B2c3", std::nullopt},
      {U, "other-0.1.20.tar.gz.part-a1B2c3", std::nullopt},
      {U, "selvane-0.1.20.zip.part-a1B2c3", std::nullopt},
      {U, "0.1.20.tar.gz.part-a1B2c3", std::nullopt},
      {U, ".part-a1B2c3", std::nullopt},
      {U, "ggml-base.part", std::nullopt},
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
