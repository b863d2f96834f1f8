/*
 * Unpacks embedded page files and names the content type they are served with. A read looks the
 * path up in the asset table, then streams that entry's compressed bytes through a Brotli decoder,
 * collecting the output in a string. Failures come back as error results, so partial output never
 * reaches the caller.
 */
#include "shell/page_assets.h"

#include <brotli/decode.h>

#include <array>
#include <memory>

namespace selvane::shell {

Result<std::string> read_page_asset(const EmbeddedAssets& assets, std::string_view path) {
  const EmbeddedAsset* found = nullptr;
  // The scan doesn't stop at a match, so with duplicate paths the last entry wins.
  for (const auto& file : assets.files)
    if (file.path == path) found = &file;
  if (!found) return fail("asset not found: " + std::string(path));

  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return fail("asset corrupt: " + std::string(path));
  std::string out;
  const std::uint8_t* next_in = found->data;
  std::size_t avail_in = found->size;
  std::array<std::uint8_t, 16384> chunk;
  for (;;) {
    std::uint8_t* next_out = chunk.data();
    std::size_t avail_out = chunk.size();
    auto rc = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out,
                                            &next_out, nullptr);
    // Append before testing the result: the call that reports success may also have produced the
    // final bytes.
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - avail_out);
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
      // Input left after the stream's end means the entry isn't exactly one Brotli stream.
      if (avail_in != 0) return fail("asset corrupt: " + std::string(path));
      return out;
    }
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // A request for more input also ends here: the whole entry was supplied up front, so it is
    // truncated.
    return fail("asset corrupt: " + std::string(path));
  }
}

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".ico", "image/x-icon"}, {".woff2", "font/woff2"}, {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& t : kTypes)
    if (path.ends_with(t.ext)) return t.type;
  return "application/octet-stream";
}

}  // namespace selvane::shell
