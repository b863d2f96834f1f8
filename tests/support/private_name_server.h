#pragma once
// A network of the test process's own, whose one name server is a stand-in
// that never answers, so that the system's resolver (the one libcurl's
// threaded resolver calls) waits out its timeout and gives up with "could
// not resolve host", as behind a name server that went silent.
//
// enter_private_network() moves the whole process into a network and a
// mount namespace of its own: the loopback interface is up and nothing else
// is reachable, and /etc/resolv.conf, bind-mounted over in that namespace
// only, names 127.0.0.1 as the name server. It needs root (or user
// namespaces) and a process with one thread: call it before any thread
// starts (a test suite's SetUpTestSuite, before its fixture is built).
//
// StandInNameServer then serves 127.0.0.1:53 there: it answers "no such
// name" for names that end in kMissingDomain and never answers any other.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "net/http_client.h"

namespace selvane::testing {

inline constexpr std::string_view kMissingDomain = ".missing.test";

namespace private_net_detail {

inline std::string failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

inline bool write_file(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

}  // namespace private_net_detail

// Empty on success, else what failed. `seconds`: how long the resolver
// waits for the name server, asked once per name. Entering twice keeps the
// first network.
inline std::string enter_private_network(int seconds) {
  using namespace private_net_detail;
  static std::string outcome = [seconds]() -> std::string {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
      // Not root: a user namespace of our own gives the rights within it.
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0) return failed("unshare");
      if (!write_file("/proc/self/setgroups", "deny") ||
          !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return failed("user namespace map");
    }
    // Nothing mounted here reaches the rest of the system.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("private mounts");

    const std::string conf = (std::filesystem::temp_directory_path() /
                              ("selvane-resolv-" + std::to_string(::getpid()) + ".conf"))
                                 .string();
    {
      std::ofstream out(conf);
      out << "nameserver 127.0.0.1\noptions timeout:" << seconds << " attempts:1\n";
      if (!out) return "cannot write " + conf;
    }
    const bool bound = ::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    std::error_code ignored;
    std::filesystem::remove(conf, ignored);  // the mount keeps the file
    if (!bound) return failed("bind-mount /etc/resolv.conf");
    // A name service cache daemon would ask the real name servers for us.
    for (const char* nscd : {"/run/nscd", "/var/run/nscd"})
      if (std::filesystem::is_directory(nscd) && ::mount("none", nscd, "tmpfs", 0, nullptr) != 0)
        return failed("hide the name service cache");

    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failed("socket");
    ifreq lo{};
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &lo) == 0;
    lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &lo) == 0;
    const std::string error = up ? "" : failed("loopback up");
    ::close(fd);
    return error;
  }();
  return outcome;
}

class StandInNameServer {
 public:
  StandInNameServer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      error_ = private_net_detail::failed("name server on 127.0.0.1:53");
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~StandInNameServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  StandInNameServer(const StandInNameServer&) = delete;
  StandInNameServer& operator=(const StandInNameServer&) = delete;

  // Empty when it serves.
  const std::string& error() const { return error_; }
  // Queries received for names it never answers.
  int unanswered() const { return unanswered_; }

 private:
  void serve() {
    unsigned char packet[1500];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t from_len = sizeof from;
      const ssize_t n = ::recvfrom(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n < 12) continue;
      if (!ends_in_missing(packet, static_cast<std::size_t>(n))) {
        ++unanswered_;
        continue;
      }
      // The query back, as a reply with "no such name" (NXDOMAIN).
      packet[2] = static_cast<unsigned char>(packet[2] | 0x80);
      packet[3] = static_cast<unsigned char>((packet[3] & 0xF0) | 3);
      (void)::sendto(fd_, packet, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), from_len);
    }
  }

  // The question's name, read label by label from offset 12.
  static bool ends_in_missing(const unsigned char* packet, std::size_t n) {
    std::string name;
    for (std::size_t at = 12; at < n && packet[at] != 0;) {
      const std::size_t len = packet[at];
      if (at + 1 + len > n) return false;
      name += '.';
      name.append(reinterpret_cast<const char*>(packet + at + 1), len);
      at += 1 + len;
    }
    return name.ends_with(kMissingDomain);
  }

  int fd_ = -1;
  std::string error_;
  std::atomic<bool> stop_{false};
  std::atomic<int> unanswered_{0};
  std::thread thread_;
};

// A test in the private network with the stand-in name server serving,
// the resolver waiting kResolverSeconds for it: longer than a failure after
// a wait needs to last (net::kFailureAfterAWait), well short of the cloud's
// connect limit. The network is entered before the fixture is built, so a
// fixture's members may start threads.
class SilentNameServerTest : public ::testing::Test {
 protected:
  static constexpr int kResolverSeconds = 4;
  static_assert(std::chrono::seconds(kResolverSeconds) > net::kFailureAfterAWait + std::chrono::milliseconds(500));
  static void SetUpTestSuite() { entered_ = enter_private_network(kResolverSeconds); }
  void SetUp() override {
    ASSERT_EQ(entered_, "");
    name_server_.emplace();
    ASSERT_EQ(name_server_->error(), "");
  }
  static inline std::string entered_;
  std::optional<StandInNameServer> name_server_;
};

}  // namespace selvane::testing
