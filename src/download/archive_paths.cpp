/*
 * Reduces the name to its meaningful path components, then judges it by the first one.
 */
#include "download/archive_paths.h"

namespace selvane::download {

EntryPlace place_of_entry(std::string_view name, std::string_view model_folder) {
  using Kind = EntryPlace::Kind;
  const std::filesystem::path p{std::string(name)};
  if (p.is_absolute()) return {Kind::Refused, {}};
  std::filesystem::path rel;
  for (const auto& part : p) {
    if (part == "..") return {Kind::Refused, {}};
    if (part == "." || part.empty()) continue;
    rel /= part;
  }
  if (rel.empty()) return {Kind::Root, {}};
  // Compares a whole component: for folder "m", "./m/a" is Inside as "m/a", but "m2/a" is Outside.
  if (*rel.begin() != model_folder) return {Kind::Outside, {}};
  return {Kind::Inside, rel};
}

}  // namespace selvane::download
