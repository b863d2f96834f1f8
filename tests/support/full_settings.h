#pragma once
// Settings whose settings.json is as large as its reader takes, but for a
// few bytes of room: the record a change of a few bytes pushes over.
#include <cstddef>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/settings.h"
#include "core/settings_file.h"

namespace selvane::testing {

// One long snippet fills the file. Its pretty text is over the cap, so a
// save writes the compact text, which leaves `room` bytes (fewer than the
// indentation takes).
inline Settings settings_with_room(std::size_t room) {
  Settings s = Settings::defaults();
  s.snippets.emplace_back("padding", "");
  const std::size_t base = serialize_settings_compact(s).size();
  s.snippets.back().second.assign(kSettingsFileCap - room - base, 'p');
  return s;
}

// Many short dictionary pairs, which the indentation makes a fifth longer:
// the compact text fits the cap (with `room` bytes or a little more to
// spare), the pretty text does not.
inline Settings settings_only_compact_fits(std::size_t room) {
  const auto pair = [](std::size_t i) { return std::pair{fmt::format("heard {:07}", i), std::string(80, 'c')}; };
  Settings s = Settings::defaults();
  s.dictionary.push_back(pair(0));
  const std::size_t one = serialize_settings_compact(s).size();
  s.dictionary.push_back(pair(1));
  const std::size_t each = serialize_settings_compact(s).size() - one;
  const std::size_t pairs = 1 + (kSettingsFileCap - room - one) / each;
  for (std::size_t i = 2; i < pairs; ++i) s.dictionary.push_back(pair(i));
  return s;
}

}  // namespace selvane::testing
