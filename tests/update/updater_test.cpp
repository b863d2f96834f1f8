/*
 * Drives the updater end to end against local servers: publish a package and its manifest, check
 * for an offer, download, install, then look at what is on disk. Release owns the served folder,
 * the install tree and the HTTPS server, while OfferedUpdate adds a key, an updater and the offer
 * found during set-up. An offer carries the signature of the package it was published with, so a
 * test that changes the published package or its signer has to publish and check again. Failures
 * are judged by their error text and by the files they leave.
 */
#include "update/updater.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../support/local_http_server.h"
#include "https_server.h"
#include "test_package.h"
#include "test_signer.h"

namespace selvane::update {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using namespace std::chrono_literals;

// A release 0.1.20 published on a local HTTPS server, an install tree of
// 0.1.19 and an updater that trusts `trusted`'s key.
struct Release {
  // Members are built in this order and destroyed in reverse: the paths need tmp first, and the
  // server goes away before the folder it serves from.
  TempDir tmp;
  fs::path served = tmp.path() / "served";
  fs::path tree = tmp.path() / "opt";
  fs::path downloads = tmp.path() / "cache";
  fs::path program;
  std::string package = release_package("new program\n");
  std::unique_ptr<HttpsFileServer> server;

  Release() {
    // The download folder is not created here, so a download starts without one and
    // download_names() has to cope with its absence.
    fs::create_directories(served);
    fs::create_directories(tree);
    program = make_install_tree(tree, "0.1.19");
    server = std::make_unique<HttpsFileServer>(tmp.path(), served);
  }

  // Signs the current bytes of `package` and overwrites both served files, so a later call
  // replaces what the server hands out. The archive keeps the name 0.1.20 whatever `version` the
  // manifest states.
  void publish(const TestKey& signer, const std::string& platform = "linux-x86_64",
               const std::string& version = "0.1.20") {
    write_file(served / "selvane-0.1.20.tar.gz", package);
    nlohmann::json manifest = {
        {"version", version},
        {"notes", "- Faster start\n- Fewer surprises"},
        {"pub_date", "2026-08-01T00:00:00Z"},
        {"platforms",
         {{platform,
           {{"url", server->url("selvane-0.1.20.tar.gz")},
            {"signature", base64_encode(signer.sign(package))}}}}}};
    write_file(served / "latest.json", manifest.dump());
  }

  // Builds an updater that runs as 0.1.19. The limits are parameters so that a test can shorten
  // the one it is about and leave the others at values that do not interfere.
  Updater updater(const TestKey& trusted, std::uint64_t max_package_bytes = kMaxPackageBytes,
                  std::chrono::milliseconds stall_timeout = 60s,
                  std::chrono::milliseconds slow_window = net::kFloorWindow) const {
    UpdaterSettings settings;
    settings.endpoints = {server->url("latest.json")};
    settings.public_key = base64_encode(trusted.public_key_text());
    UpdaterOptions options;
    options.executable = program;
    options.download_dir = downloads;
    options.max_package_bytes = max_package_bytes;
    options.stall_timeout = stall_timeout;
    options.min_bytes_per_second = 1000;
    options.slow_window = slow_window;
    // The server's own certificate serves as the authority file; without it the check over HTTPS
    // fails.
    options.ca_file = server->certificate().string();
    return Updater(settings, "0.1.19", options);
  }

  // What the download folder holds (nothing when it does not exist).
  std::vector<std::string> download_names() const {
    std::vector<std::string> out;
    std::error_code ec;
    // Given an error code, the iterator of a folder that cannot be opened equals the end iterator
    // instead of throwing, so the loop does not run.
    for (const auto& e : fs::directory_iterator(downloads, ec)) out.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before a test compares them with a
    // fixed list.
    std::ranges::sort(out);
    return out;
  }

  std::vector<std::string> tree_names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tree)) out.push_back(e.path().filename().string());
    std::ranges::sort(out);
    return out;
  }
};

// A release published signed by `key`, the updater that trusts `key`, and
// the offer its check found.
class OfferedUpdate : public ::testing::Test {
 protected:
  // An ASSERT in a helper only returns from that helper. This wrapper passes the stop on to the
  // caller; without it a test would go on with an empty offer.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(publish_and_check(key)); }

  void publish_and_check(const TestKey& signer) {
    release.publish(signer);
    auto found = updater.check(10s);
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    // The first star opens the result, the second the optional inside it.
    offer = **found;
  }

  TestKey key;
  Release release;
  // Has to stay below key and release: its initializer reads the key text, the server's address
  // and the certificate path.
  Updater updater = release.updater(key);
  UpdateOffer offer;
};

TEST_F(OfferedUpdate, DownloadsVerifiesAndInstallsTheNewerVersion) {
  EXPECT_EQ(offer.version, "0.1.20");
  EXPECT_EQ(offer.notes, "- Faster start\n- Fewer surprises");

  std::vector<DownloadEvent> events;
  auto package = updater.download(offer, [&](const DownloadEvent& e) { events.push_back(e); });
  ASSERT_TRUE(package) << package.error();
  // One Started, at least one Progress and one Finished.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, DownloadEvent::Kind::Started);
  EXPECT_EQ(events.front().content_length, release.package.size());
  EXPECT_EQ(events.back().kind, DownloadEvent::Kind::Finished);
  std::uint64_t received = 0;
  // Visits the events between the first and the last. Their chunk lengths are increments, not
  // running totals, so their sum must equal the package size.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, DownloadEvent::Kind::Progress);
    received += events[i].chunk_length;
  }
  EXPECT_EQ(received, release.package.size());
  EXPECT_EQ(read_file(*package), release.package);

  auto next = updater.install(offer, *package);
  ASSERT_TRUE(next) << next.error();
  // The answer is the path inside the new version's own folder, not the one through `current`. The
  // old version's folder stays beside it.
  EXPECT_EQ(*next, release.tree / "selvane-0.1.20/bin/selvane");
  EXPECT_EQ(fs::read_symlink(release.tree / "current"), "selvane-0.1.20");
  EXPECT_EQ(read_file(release.tree / "current/bin/selvane"), "new program\n");
  EXPECT_EQ(release.tree_names(), (std::vector<std::string>{"current", "selvane-0.1.19", "selvane-0.1.20"}));
}

TEST_F(OfferedUpdate, RefusesAPackageSignedByAnotherKeyAndInstallsNothing) {
  TestKey stranger;
  // Replaces what SetUp published, while the updater still trusts `key`. The check succeeds all
  // the same, because the signature is judged by the download and not by the check.
  ASSERT_NO_FATAL_FAILURE(publish_and_check(stranger));
  auto package = updater.download(offer, nullptr);
  ASSERT_FALSE(package);
  EXPECT_NE(package.error().find("different key"), std::string::npos) << package.error();
  EXPECT_FALSE(fs::exists(release.downloads / "selvane-0.1.20.tar.gz"));
  EXPECT_EQ(release.tree_names(), (std::vector<std::string>{"current", "selvane-0.1.19"}));
  EXPECT_EQ(fs::read_symlink(release.tree / "current"), "selvane-0.1.19");
}

TEST_F(OfferedUpdate, InstallChecksTheStoredPackageAgain) {
  auto package = updater.download(offer, nullptr);
  ASSERT_TRUE(package) << package.error();

  // The replacement is a well-formed package, so unpacking alone would not reject it; only
  // checking the signature against the stored bytes again does.
  write_file(*package, release_package("swapped after the download\n"));
  auto next = updater.install(offer, *package);
  ASSERT_FALSE(next);
  EXPECT_NE(next.error().find("does not match"), std::string::npos) << next.error();
  EXPECT_EQ(fs::read_symlink(release.tree / "current"), "selvane-0.1.19");
}

TEST(Updater, CheckAnswersNothingOrTheFallbackPlatformText) {
  TestKey key;
  Release release;
  // The running version is 0.1.19, so an equal or older manifest gives success without an offer. A
  // null error_part means the check must succeed, and `offered` then tells whether it holds an
  // offer; `offered` is not read for the error case.
  struct Case {
    const char* platform;
    const char* version;
    bool offered;
    const char* error_part;
  } cases[] = {
      {"linux-x86_64", "0.1.19", false, nullptr},
      {"linux-x86_64", "0.1.18", false, nullptr},
      {"windows-x86_64", "0.1.20", false, "fallback platform"},
      {"linux-x86_64", "0.1.20", true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " " + c.version);
    release.publish(key, c.platform, c.version);
    auto offer = release.updater(key).check(10s);
    if (c.error_part) {
      ASSERT_FALSE(offer);
      EXPECT_NE(offer.error().find(c.error_part), std::string::npos) << offer.error();
    } else {
      ASSERT_TRUE(offer) << offer.error();
      EXPECT_EQ(offer->has_value(), c.offered);
    }
  }
}

TEST(Updater, CheckRefusesPlainHttpAndUntrustedCertificates) {
  TestKey key;
  Release release;
  release.publish(key);
  // ca_file stays unset, so nothing vouches for the local server's certificate.
  UpdaterOptions untrusting;
  untrusting.executable = release.program;
  UpdaterSettings settings;
  settings.public_key = base64_encode(key.public_key_text());

  settings.endpoints = {release.server->url("latest.json")};
  EXPECT_FALSE(Updater(settings, "0.1.19", untrusting).check(10s));

  std::string plain = release.server->url("latest.json");
  // Swaps the five characters "https" for "http" and keeps host and port. The error must name
  // HTTPS, which tells this refusal from a failed connection.
  plain.replace(0, 5, "http");
  settings.endpoints = {plain};
  auto offer = Updater(settings, "0.1.19", untrusting).check(10s);
  ASSERT_FALSE(offer);
  EXPECT_NE(offer.error().find("HTTPS"), std::string::npos) << offer.error();
}

TEST(Updater, CheckGivesUpAtItsTimeLimit) {
  // The server is scripted to stay silent, so no manifest arrives and the check has to end by its
  // 300 ms limit.
  selvane::testing::LocalHttpServer silent;
  selvane::testing::ScriptedReply never;
  never.silent = true;
  silent.set_default(never);
  UpdaterSettings settings;
  settings.endpoints = {"https://127.0.0.1:" + std::to_string(silent.port()) + "/latest.json"};
  auto offer = Updater(settings, "0.1.19", {}).check(300ms);
  ASSERT_FALSE(offer);
  EXPECT_NE(offer.error().find("could not fetch the update manifest"), std::string::npos) << offer.error();
}

// A manifest is a few hundred bytes: a reply that goes on and on, or
// announces far more, ends with an error as soon as it passes the cap,
// holding no more of it than that.
TEST(Updater, AnEndlessOrOverAnnouncedManifestEndsAtItsCap) {
  TestKey key;
  Release release;
  for (const char* path : {"endless", "huge-length"}) {
    SCOPED_TRACE(path);
    UpdaterSettings settings;
    settings.endpoints = {release.server->url(path)};
    settings.public_key = base64_encode(key.public_key_text());
    UpdaterOptions options;
    options.executable = release.program;
    // With the certificate accepted, the connection succeeds and the size of the reply is what
    // ends the check.
    options.ca_file = release.server->certificate().string();
    auto offer = Updater(settings, "0.1.19", options).check(10s);
    ASSERT_FALSE(offer);
    EXPECT_EQ(offer.error(),
              fmt::format("could not fetch the update manifest: the reply is larger than {} bytes", kMaxManifestBytes));
  }
}

TEST_F(OfferedUpdate, ACancelledDownloadStoresNothing) {
  // The callback raises the flag at the first event, so the cancel falls inside a download that
  // has begun, not before it.
  std::atomic<bool> cancel{false};
  auto package = updater.download(offer, [&](const DownloadEvent&) { cancel = true; }, &cancel);
  ASSERT_FALSE(package);
  EXPECT_FALSE(fs::exists(release.downloads / "selvane-0.1.20.tar.gz"));
}

// The package streams to a file, bounded in size, in stillness and in
// slowness; every failure is a text and leaves nothing in the download folder.
TEST(Updater, APackageTooLargeOrStandingStillFailsWithItsText) {
  TestKey key;
  Release release;
  release.publish(key);
  struct Case {
    const char* path;
    const char* error;
  };
  // The first two cases meet the size cap: 1 << 20 is 1,048,576 bytes, which the error text gives
  // as 1 MiB. The other two meet the time limits.
  const Case cases[] = {
      {"huge-length", "the update package is larger than 1 MiB"},
      {"endless", "the update package is larger than 1 MiB"},
      {"stall", "could not download the update: Operation too slow: nothing sent or received for 1 s"},
      // A byte every 200 ms: under the stall limit, but under the floor too.
      {"trickle", "could not download the update: Operation too slow: less than 1000 bytes a second for 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The short window only where slowness is the point: on a loaded machine
    // any transfer can sit still for a moment.
    const bool slow = std::string_view(c.path) == "trickle";
    // Each time limit is tested with the other out of its way. "stall" gets a 1 s stall limit and
    // the default floor window; "trickle" gets 10 s and a 1 s window. One byte every 200 ms is
    // about 5 bytes a second, far below the floor of 1000, yet never still for long.
    const Updater updater = release.updater(key, 1 << 20, slow ? 10s : 1s, slow ? 1s : net::kFloorWindow);
    // Filled in by hand so that the URL can point at a misbehaving path. The signature is genuine
    // for the release package, and the expected errors all come from the transfer, ahead of any
    // signature verdict.
    UpdateOffer offer;
    offer.version = "0.1.20";
    offer.url = release.server->url(c.path);
    offer.signature = base64_encode(key.sign(release.package));
    std::uint64_t received = 0;
    auto package = updater.download(offer, [&](const DownloadEvent& e) { received += e.chunk_length; });
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error(), c.error);
    // Chunks reported to the callback may not add up to more than the cap, even when the reply has
    // no end.
    EXPECT_LE(received, 1u << 20);
    EXPECT_EQ(release.download_names(), std::vector<std::string>{});
  }
}

// The wait for a reply, a redirect's target's included, is left to the
// stall limit: a server that answers later than a floor window, then sends
// the package at once, delivers it.
TEST_F(OfferedUpdate, APackageFromALateServerArrivesDirectOrRedirected) {
  for (const char* path : {"late-2500/selvane-0.1.20.tar.gz", "redirect-302/late-2500/selvane-0.1.20.tar.gz"}) {
    SCOPED_TRACE(path);
    offer.url = release.server->url(path);
    // The 1 s floor window is shorter than the server's wait and the 10 s stall limit is longer,
    // so this succeeds only if the floor does not count the time before the reply.
    auto package = release.updater(key, kMaxPackageBytes, 10s, 1s).download(offer, nullptr);
    ASSERT_TRUE(package) << package.error();
    EXPECT_EQ(read_file(*package), release.package);
    // Removed so that the second path has to deliver its own file instead of being compared with
    // the first one's.
    fs::remove(*package);
  }
}

TEST_F(OfferedUpdate, APackageWithinTheLimitIsStoredAndNothingElse) {
  // New contents need a new signature, hence the second publish and check; the offer from SetUp
  // would still carry the signature of the small package.
  release.package = release_package(std::string(300000, 'p'));
  ASSERT_NO_FATAL_FAILURE(publish_and_check(key));
  struct Case {
    std::uint64_t limit;
    bool ok;
  };
  // The limit is inclusive: a package of n bytes passes with a limit of n and fails with n - 1.
  for (const Case c : {Case{release.package.size(), true}, Case{release.package.size() - 1, false}}) {
    SCOPED_TRACE(c.limit);
    auto package = release.updater(key, c.limit).download(offer, nullptr);
    if (c.ok) {
      ASSERT_TRUE(package) << package.error();
      EXPECT_EQ(read_file(*package), release.package);
      EXPECT_EQ(release.download_names(), std::vector<std::string>{"selvane-0.1.20.tar.gz"});
      // A file left here would make the folder look non-empty in the failing case that follows.
      fs::remove(*package);
    } else {
      ASSERT_FALSE(package);
      EXPECT_EQ(package.error(), fmt::format("the update package is larger than {} bytes", c.limit));
      EXPECT_EQ(release.download_names(), std::vector<std::string>{});
    }
  }
}

// After an install, `current` names the new version while the old one still
// runs; when its restart failed, "Restart now" installs again, which must
// find the installed version instead of failing.
TEST_F(OfferedUpdate, InstallingAgainBeforeTheRestartAnswersTheInstalledProgram) {
  auto package = updater.download(offer, nullptr);
  ASSERT_TRUE(package) << package.error();
  auto first = updater.install(offer, *package);
  ASSERT_TRUE(first) << first.error();
  // Same offer and same package as before. The second call must answer the same path, and the
  // folder names below show that it adds no further entry to the tree.
  auto again = updater.install(offer, *package);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(fs::read_symlink(release.tree / "current"), "selvane-0.1.20");
  EXPECT_EQ(read_file(release.tree / "current/bin/selvane"), "new program\n");
  EXPECT_EQ(release.tree_names(), (std::vector<std::string>{"current", "selvane-0.1.19", "selvane-0.1.20"}));
}

TEST(UpdaterSettings, TheCompiledKeyIsAMinisignKeyAndTheEndpointIsHttps) {
  UpdaterSettings s = compiled_updater_settings();
  ASSERT_EQ(s.endpoints.size(), 1u);
  EXPECT_TRUE(s.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(s.endpoints[0].ends_with("/latest.json"));
  // The compiled key is stored in its base64-wrapped form, the same length as a wrapped TestKey
  // text. A bare key line would be shorter and fail here, and parse_public_key has to accept the
  // wrapped form directly.
  EXPECT_EQ(s.public_key.size(), 152u);
  EXPECT_TRUE(parse_public_key(s.public_key));
  EXPECT_EQ(s.windows_install_mode, "quiet");
}

}  // namespace
}  // namespace selvane::update
