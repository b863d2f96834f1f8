#include "core/shown_value.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/utf8.h"

namespace selvane {

std::string shown_value(std::string_view value) {
  if (value.size() <= kShownValueBytes) return std::string(value);
  // Whole sequences only; a byte that starts none counts as one.
  std::size_t cut = 0;
  while (cut < value.size()) {
    const std::size_t n = std::max<std::size_t>(1, utf8_sequence_length(value, cut));
    if (cut + n > kShownValueBytes) break;
    cut += n;
  }
  return fmt::format("{}…({} bytes)", value.substr(0, cut), value.size());
}

}  // namespace selvane
