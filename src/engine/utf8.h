#pragma once
// UTF-8 validity (no overlongs, surrogates or code points past U+10FFFF).
// Pure; any thread.
#include <string_view>

namespace selvane::engine {

bool valid_utf8(std::string_view text);

}  // namespace selvane::engine
