#pragma once
// Settings whose settings.json is as large as its reader takes, but for a
// few bytes of room: the record a change of a few bytes pushes over.
#include <cstddef>

#include "core/settings.h"
#include "core/settings_file.h"

namespace selvane::testing {

inline Settings settings_with_room(std::size_t room) {
  Settings s = Settings::defaults();
  s.snippets.emplace_back("padding", "");
  const std::size_t base = serialize_settings(s).size();
  s.snippets.back().second.assign(kSettingsFileCap - room - base, 'p');
  return s;
}

}  // namespace selvane::testing
