/*
 * Reduces an executable path and a window title to a small record, and picks a writing style by
 * searching such texts for the user's keys. Both sides of that search are lower-cased first, so
 * case does not matter for keys, while the style itself must match exactly.
 */
#include "text/app_style.h"

#include <algorithm>

#include "text/unicode.h"
#include "text/utf8.h"

namespace selvane::text {
namespace {

constexpr std::size_t kTitleUtf16Units = 255;

bool is_writing_style(std::string_view style) {
  return std::find(WRITING_STYLES.begin(), WRITING_STYLES.end(), style) != WRITING_STYLES.end();
}

const std::string* find_style(std::string_view lowered, const PairList& pairs) {
  for (const auto& [key, style] : pairs) {
    const std::string key_lowered = lower_string(key);
    // An empty key would be found in every text, so it is skipped.
    if (key_lowered.empty() || lowered.find(key_lowered) == std::string_view::npos) continue;
    // A matching key with an unknown style does not end the search; a later pair can still win.
    if (is_writing_style(style)) return &style;
  }
  return nullptr;
}

}  // namespace

ForegroundApp make_foreground_app(std::string_view exe_path, std::string_view title) {
  ForegroundApp app;
  const std::size_t slash = exe_path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? exe_path : exe_path.substr(slash + 1);
  for (std::size_t pos = 0; pos < name.size();) {
    const Utf8Char c = decode_at(name, pos);
    append_utf8(app.exe, c.cp);
    pos += c.len;
  }
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < title.size();) {
    const Utf8Char c = decode_at(title, pos);
    const std::size_t need = c.cp > 0xFFFF && !is_invalid_byte(c.cp) ? 2 : 1;
    // With 254 units used, a character of 2 units would make 256, so U+FFFD fills the last unit;
    // with 255 used, nothing is added.
    if (units + need > kTitleUtf16Units) {
      // Only the high surrogate of the pair would fit: an unpaired unit.
      if (units < kTitleUtf16Units) append_utf8(app.title, 0xFFFD);
      break;
    }
    append_utf8(app.title, c.cp);
    units += need;
    pos += c.len;
  }
  return app;
}

WritingStyle match_app_style(std::string_view exe, std::string_view title, const PairList& pairs) {
  // The exe name is tried against the whole list first, so a late pair that matches it beats an
  // early one that matches only the title.
  if (const std::string* style = find_style(lower_string(exe), pairs)) return *style;
  if (const std::string* style = find_style(lower_string(title), pairs)) return *style;
  return "default";
}

}  // namespace selvane::text
