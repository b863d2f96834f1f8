/*
 * Exercises the strict version grammar, the ordering of versions, and the decision whether a
 * manifest offers an update to a running version. The tests of a well-formed manifest share one
 * JSON text that offers 0.1.20 for linux-x86_64 and vary the running version or the platform. An
 * evaluation can fail, succeed without an offer, or succeed with one, so a test looks at the
 * result first and at the optional inside it second.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include "update/semver.h"

namespace selvane::update {
namespace {

TEST(Semver, ParsesOnlyStrictVersions) {
  for (const char* good : {"0.1.19", "1.0.0-rc.1", "1.0.0+build.5", "10.20.30-alpha-1.x"})
    EXPECT_TRUE(parse_version(good)) << good;
  // Among the refused forms are a letter prefix, too few or too many numbers, a leading zero in
  // the core or in a numeric pre-release identifier, and an empty identifier.
  for (const char* bad : {"v1.0.0", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1..0", "", "1.0.0-a..b"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(Semver, OrdersByPrecedence) {
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0"};
  // Neighbours are compared both ways round, so the sign must flip with the arguments. beta.2
  // before beta.11 needs numeric comparison: as text, 11 would sort first.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = parse_version(ascending[i]), b = parse_version(ascending[i + 1]);
    EXPECT_LT(compare_versions(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare_versions(*b, *a), 0);
  }
  // Build metadata takes no part in precedence.
  EXPECT_EQ(compare_versions(*parse_version("1.0.0+a"), *parse_version("1.0.0+b")), 0);
}

const char* kManifest = R"({"version":"0.1.20","notes":"Fixes.","pub_date":"2026-08-01T00:00:00Z",
  "platforms":{"linux-x86_64":{"url":"https://updates.example/selvane-0.1.20.tar.gz","signature":"c2ln"}}})";

TEST(Manifest, OffersANewerVersionForThisPlatform) {
  auto r = evaluate_manifest(kManifest, "0.1.19");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->version, "0.1.20");
  EXPECT_EQ((*r)->notes, "Fixes.");
  EXPECT_EQ((*r)->url, "https://updates.example/selvane-0.1.20.tar.gz");
}

TEST(Manifest, SameOrOlderVersionIsNoUpdate) {
  for (const char* running : {"0.1.20", "0.2.0"}) {
    auto r = evaluate_manifest(kManifest, running);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->has_value()) << running;
  }
}

TEST(Manifest, MissingPlatformMentionsTheFallbackPlatform) {
  auto r = evaluate_manifest(kManifest, "0.1.19", "windows-x86_64");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("fallback platform"), std::string::npos) << r.error();
}

TEST(Manifest, RefusesBrokenManifests) {
  const char* cases[] = {
      "not json",
      R"({"notes":"x"})",
      R"({"version":"v0.2.0","platforms":{}})",
      R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"http://plain.example/x","signature":"s"}}})",
      R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://x"}}})",
  };
  // Each text must give an error, not a quiet "no update". The last two offer a newer version, so
  // what stops them is the plain http URL and the absent signature.
  for (const char* c : cases) EXPECT_FALSE(evaluate_manifest(c, "0.1.19")) << c;
}

}  // namespace
}  // namespace selvane::update
