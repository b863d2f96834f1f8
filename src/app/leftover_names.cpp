#include "app/leftover_names.h"

#include <limits>
#include <string>

#include "core/settings.h"
#include "download/file_download.h"
#include "engine/engine_choice.h"
#include "update/install_tree.h"
#include "update/semver.h"

namespace selvane::app {
namespace {

// Decimal digits as std::to_string writes them (no sign, no leading zero),
// at most `most`.
std::optional<std::uint64_t> decimal(std::string_view text, std::uint64_t most) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (most - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool alphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// ".settings.json.<pid>.<n>.tmp", as a save names its temporary file.
std::optional<Leftover> settings_temp(std::string_view name) {
  const std::string prefix = "." + std::string(kSettingsFileName) + ".";
  constexpr std::string_view suffix = ".tmp";
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  name.remove_suffix(suffix.size());
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto pid = decimal(name.substr(0, dot), std::numeric_limits<int>::max());
  const auto count = decimal(name.substr(dot + 1), std::numeric_limits<unsigned>::max());
  if (!pid || *pid == 0 || !count) return std::nullopt;
  return Leftover{Leftover::Kind::SettingsTemp, false, static_cast<std::int64_t>(*pid)};
}

// A Whisper file's name with its extension replaced by "part", as the
// download writes it.
std::optional<Leftover> models_entry(std::string_view name) {
  using Kind = Leftover::Kind;
  if (name == download::kStagingName) return Leftover{Kind::ModelStaging, true, 0};
  if (name == download::kReplacedModelName) return Leftover{Kind::ReplacedModel, true, 0};
  for (std::string_view file : {engine::kWhisperTinyEn, engine::kWhisperBaseEn, engine::kWhisperBase}) {
    std::string part(file.substr(0, file.rfind('.')));
    part += ".part";
    if (name == part) return Leftover{Kind::WhisperPart, false, 0};
  }
  return std::nullopt;
}

// The updater's package name with mkostemp's six-character suffix.
std::optional<Leftover> update_part(std::string_view name) {
  constexpr std::string_view part = ".part-";
  constexpr std::size_t random = 6;
  if (name.size() < part.size() + random) return std::nullopt;
  const std::string_view suffix = name.substr(name.size() - random);
  for (char c : suffix) {
    if (!alphanumeric(c)) return std::nullopt;
  }
  name.remove_suffix(random);
  if (!name.ends_with(part)) return std::nullopt;
  name.remove_suffix(part.size());
  constexpr std::string_view package = ".tar.gz";
  if (!name.ends_with(package)) return std::nullopt;
  name.remove_suffix(package.size());
  const std::string empty_name = update::version_folder_name("");
  if (!name.starts_with(empty_name)) return std::nullopt;
  const std::string_view version = name.substr(empty_name.size());
  if (!update::parse_version(version) || update::version_folder_name(version) != name) return std::nullopt;
  return Leftover{Leftover::Kind::UpdatePart, false, 0};
}

}  // namespace

std::optional<Leftover> leftover_named(LeftoverFolder where, std::string_view name) {
  switch (where) {
    case LeftoverFolder::Data: return settings_temp(name);
    case LeftoverFolder::Models: return models_entry(name);
    case LeftoverFolder::Updates: return update_part(name);
  }
  return std::nullopt;
}

}  // namespace selvane::app
