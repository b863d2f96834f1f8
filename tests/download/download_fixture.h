#pragma once
// The models folder of a fresh data folder, a local server to download from,
// and the progress events a download sends, for the download tests.
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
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

// An address on this machine where nothing listens: a connection to it is
// refused at once.
inline std::string refused_url(const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return fmt::format("http://127.0.0.1:{}{}", ntohs(a.sin_port), path);
}

// A model folder's files and their contents, to see that it stayed whole.
inline std::map<std::string, std::string> folder_files(const std::filesystem::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;  // a folder that is gone has no files
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec)) {
    if (e.is_regular_file())
      out[std::filesystem::relative(e.path(), folder).string()] = selvane::testing::read_file(e.path());
  }
  return out;
}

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
