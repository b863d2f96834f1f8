#pragma once
// The self-updater: looks up the manifest, downloads the package it names,
// checks the package's signature against the configured key and switches the
// install tree to it (install_tree.h).
//
// Threads: every call blocks (network, disk) and may run on any thread but
// the GTK main thread. An Updater is read-only after construction, so one
// instance may serve several threads at once. No lock is taken; the progress
// listener runs on the calling thread.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "net/speed_floor.h"
#include "update/manifest.h"
#include "update/minisign.h"
#include "update/updater_settings.h"

namespace selvane::update {

// What a download reports, in this order: one Started (the announced total
// length in bytes, when the server gave one), one Progress per piece
// received, one Finished once the body is complete.
struct DownloadEvent {
  enum class Kind { Started, Progress, Finished } kind = Kind::Started;
  std::optional<std::uint64_t> content_length;  // Started
  std::uint64_t chunk_length = 0;               // Progress
};
using DownloadListener = std::function<void(const DownloadEvent&)>;

// Far more than a release of the program and its libraries takes.
inline constexpr std::uint64_t kMaxPackageBytes = 256ull << 20;
// A manifest is a few hundred bytes; this leaves room for long release notes
// and bounds what a hostile server can make the check hold in memory.
inline constexpr std::size_t kMaxManifestBytes = 256u << 10;

struct UpdaterOptions {
  // The running program (a real path); the install tree is found around it.
  std::filesystem::path executable;
  // Where packages stream in and verified packages wait for their install.
  std::filesystem::path download_dir;
  // A package announced or received larger than this is refused.
  std::uint64_t max_package_bytes = kMaxPackageBytes;
  // A package transfer may take long on a slow line, but not stand still,
  // nor trickle below the speed floor over a whole window.
  std::chrono::milliseconds stall_timeout{std::chrono::seconds(60)};
  std::uint64_t min_bytes_per_second = net::kFloorBytesPerSecond;
  std::chrono::milliseconds slow_window = net::kFloorWindow;
  // Test builds only: trust this certificate file instead of the system's.
  std::string ca_file;
};

class Updater {
 public:
  Updater(UpdaterSettings settings, std::string running_version, UpdaterOptions options);

  const std::string& running_version() const { return running_; }

  // Fetches the manifest within `timeout`, refusing one larger than
  // kMaxManifestBytes. Nothing when it offers no newer version; an error
  // whose text names the "fallback platform" when it has no package for this
  // platform.
  Result<std::optional<UpdateOffer>> check(std::chrono::milliseconds timeout) const;

  // Downloads the offer's package into a temporary file in download_dir,
  // computing its digest on the way, and verifies its signature; the
  // verified package is kept there and its path answered. A package that
  // fails (too large, broken off, unwritable, wrongly signed) leaves no file
  // behind. Setting `cancel` ends the transfer with an error.
  Result<std::filesystem::path> download(const UpdateOffer& offer, const DownloadListener& listener,
                                         const std::atomic<bool>* cancel = nullptr) const;

  // Verifies the stored package once more and installs it as the offer's
  // version. Answers the program to start in its place. Once installed, the
  // same call answers that program again without installing anything, so a
  // restart that failed can be retried.
  Result<std::filesystem::path> install(const UpdateOffer& offer, const std::filesystem::path& package) const;

 private:
  Result<void> verify(const UpdateOffer& offer, const Digest& digest) const;

  UpdaterSettings settings_;
  std::string running_;
  UpdaterOptions options_;
};

// The options of the running program: /proc/self/exe, the cache folder
// ($XDG_CACHE_HOME/com.orlenfield.selvane/updates) and, in test builds only,
// SELVANE_UPDATE_CA_FILE.
UpdaterOptions program_updater_options();

}  // namespace selvane::update
