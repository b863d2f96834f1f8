#pragma once
// Where the model files come from and how a finished Whisper file is checked.
#include <chrono>
#include <map>
#include <string>

namespace selvane::download {

struct ModelSources {
  // Directory URL that holds the ggml-*.bin files (no trailing slash).
  std::string whisper_base;
  // Full URL of parakeet-v3-int8.tar.gz.
  std::string parakeet_archive;
  // Expected lower-case hex SHA-1 of each Whisper file by file name; a file
  // without an entry is refused, so nothing unchecked is ever installed.
  std::map<std::string, std::string> whisper_sha1;
  std::chrono::milliseconds connect_timeout{30000};
  // A transfer that delivers nothing for this long ends with an error.
  std::chrono::milliseconds stall_timeout{60000};
};

// The program's sources: compiled-in addresses, each overridable through
// SELVANE_WHISPER_MODELS_URL and SELVANE_PARAKEET_ARCHIVE_URL; the digests are
// the published ones and cannot be overridden.
ModelSources default_model_sources();

}  // namespace selvane::download
