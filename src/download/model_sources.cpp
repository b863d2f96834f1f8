/*
 * Builds the download addresses and the table of expected Whisper digests and sizes.
 */
#include "download/model_sources.h"

#include <cstdlib>

namespace selvane::download {

ModelSources default_model_sources() {
  ModelSources s;
  s.whisper_base = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main";
  s.parakeet_archive = "https://models.orlenfield.com/selvane/parakeet-v3-int8.tar.gz";
  // A variable set to empty text counts as unset and keeps the built-in address.
  if (const char* v = std::getenv("SELVANE_WHISPER_MODELS_URL"); v && *v) s.whisper_base = v;
  if (const char* v = std::getenv("SELVANE_PARAKEET_ARCHIVE_URL"); v && *v) s.parakeet_archive = v;
  while (!s.whisper_base.empty() && s.whisper_base.back() == '/') s.whisper_base.pop_back();
  // Keys must equal the destination's file name. The size caps the body in download_file, so a new
  // digest needs its matching size.
  s.whisper_files = {
      {"ggml-tiny.en.bin", {"c78c86eb1a8faa21b369bcd33207cc90d64ae9df", 77704715}},
      {"ggml-base.en.bin", {"137c40403d78fd54d454da0f9bd998f78703390c", 147964211}},
      {"ggml-base.bin", {"465707469ff3a37a2b9b8d8f89f2f99de7299dac", 147951465}},
  };
  return s;
}

}  // namespace selvane::download
