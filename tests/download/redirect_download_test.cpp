// Downloads that a server redirects, against a local HTTPS server (the
// client follows redirects over HTTPS only).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "../support/sha1.h"
#include "../support/temp_dir.h"
#include "../update/https_server.h"
#include "download/file_download.h"
#include "download_fixture.h"

namespace selvane::download {
namespace {

namespace fs = std::filesystem;
using selvane::testing::read_file;
using selvane::testing::sha1_hex;
using selvane::testing::TempDir;
using selvane::update::testing::HttpsFileServer;

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

using RedirectedDownload = DownloadFixture;

// libcurl follows a reply of any 3xx status that names a Location, the rare
// ones too: the file is fetched from there, and its partial file is opened
// once, for the reply that carries it.
TEST_F(RedirectedDownload, AnyRedirectWithALocationDownloadsOnce) {
  const std::string body(100000, 'r');
  TempDir site;
  fs::create_directories(site.path() / "served");
  selvane::testing::write_file(site.path() / "served" / "ggml-base.bin", body);
  HttpsFileServer https(site.path(), site.path() / "served");
  limits.ca_file = https.certificate().string();
  const auto dest = models / "ggml-base.bin";
  for (const int code : {300, 301, 302, 303, 304, 305, 306, 307, 308}) {
    SCOPED_TRACE(code);
    events.clear();
    const std::size_t before = open_descriptors();
    auto r = download_file(recorder(), https.url(fmt::format("redirect-{}/ggml-base.bin", code)), dest,
                           {sha1_hex(body), body.size()}, limits);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(dest), body);
    EXPECT_EQ(open_descriptors(), before) << "a descriptor was left open";
    EXPECT_EQ(in_models(), std::vector<std::string>{"ggml-base.bin"});
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), R"({"done_mb":0.1,"pct":100,"total_mb":0.1})");
    fs::remove(dest);
  }
}

}  // namespace
}  // namespace selvane::download
