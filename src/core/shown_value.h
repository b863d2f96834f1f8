#pragma once
// A value someone else chose (a hotkey, a language, an engine name, an
// address) as log lines and error texts show it: whole when it is short,
// else its first kShownValueBytes bytes followed by "…(N bytes)", N being
// the whole value's size. The cut never splits a UTF-8 sequence, so a
// settings.json holding megabytes in one value still logs short lines.
// Pure; any thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace selvane {

inline constexpr std::size_t kShownValueBytes = 100;

std::string shown_value(std::string_view value);

}  // namespace selvane
