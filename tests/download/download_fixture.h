#pragma once
// The models folder of a fresh data folder, a local server to download from,
// and the progress events a download sends, for the download tests.
#include <sys/resource.h>

#include <csignal>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "../support/local_http_server.h"
#include "../support/temp_dir.h"
#include "download/file_download.h"
#include <fmt/format.h>
#include <fmt/ranges.h>

namespace selvane::download {

class DownloadFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = tmp.path();
    models = dir / "models";
    std::filesystem::create_directories(models);
    limits.connect_timeout = std::chrono::milliseconds(2000);
    limits.stall_timeout = std::chrono::milliseconds(1000);
  }

  EmitProgress recorder() {
    return [this](const std::string& j) {
      std::lock_guard lock(mu);
      events.push_back(j);
    };
  }
  // Everything under dir that is not inside models/.
  std::vector<std::filesystem::path> outside_models() const {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
      auto rel = std::filesystem::relative(e.path(), dir);
      if (*rel.begin() != "models") out.push_back(rel);
    }
    return out;
  }
  // The names directly in models/.
  std::vector<std::string> in_models() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(models)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  selvane::testing::TempDir tmp;
  std::filesystem::path dir, models;
  ModelSources limits;
  std::mutex mu;
  std::vector<std::string> events;
  selvane::testing::LocalHttpServer server;
};

// A file-size limit makes every write past it fail as a full disk would.
class SmallDisk {
 public:
  explicit SmallDisk(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved_;
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~SmallDisk() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

}  // namespace selvane::download
