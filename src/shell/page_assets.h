#pragma once
// Reading a page file out of the embedded assets: exact-path lookup, then
// Brotli decompression of that one entry. Pure; any thread.
#include <string>
#include <string_view>

#include "core/result.h"
#include "shell/app_context.h"

namespace selvane::shell {

// The decompressed bytes of the file at `path` ("/index.html"). Errors:
// "asset not found: <path>", "asset corrupt: <path>".
Result<std::string> read_page_asset(const EmbeddedAssets& assets, std::string_view path);

// The content type served for a path, by its extension; ES-module scripts
// need a JavaScript type or the webview refuses them.
std::string_view content_type_for(std::string_view path);

}  // namespace selvane::shell
