#pragma once
// Where the model files come from, how a finished Whisper file is checked,
// and the bounds every model download keeps to.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "net/speed_floor.h"

namespace selvane::download {

// A published file: its lower-case hex SHA-1 and its size in bytes.
struct KnownFile {
  std::string sha1;
  std::uint64_t bytes = 0;
};

struct ModelSources {
  // Directory URL that holds the ggml-*.bin files (no trailing slash).
  std::string whisper_base;
  // Full URL of parakeet-v3-int8.tar.gz.
  std::string parakeet_archive;
  // Each Whisper file by file name; a file without an entry is refused
  // before any request, so nothing unchecked is ever installed.
  std::map<std::string, KnownFile> whisper_files;
  std::chrono::milliseconds connect_timeout{30000};
  // A transfer that delivers nothing for this long ends with an error.
  std::chrono::milliseconds stall_timeout{60000};
  // A transfer that averages less than this over a whole window is too slow.
  std::uint64_t min_bytes_per_second = net::kFloorBytesPerSecond;
  std::chrono::milliseconds slow_window = net::kFloorWindow;
  // No file of the Parakeet model comes near this size (the largest is
  // well under 1 GiB); a larger archive entry fails the download.
  std::uint64_t max_entry_bytes = std::uint64_t{2} << 30;
  // Test builds only: trust the certificates in this file instead of the
  // system's (a local HTTPS server that redirects).
  std::string ca_file;
};

// The program's sources: compiled-in addresses, each overridable through
// SELVANE_WHISPER_MODELS_URL and SELVANE_PARAKEET_ARCHIVE_URL; the digests
// and sizes are the published ones and cannot be overridden.
ModelSources default_model_sources();

}  // namespace selvane::download
