/*
 * Maps an entry name to the kind of leftover it is by asking, for the given folder, the
 * recognisers of the code that makes such names. A name that none of that folder's recognisers
 * knows yields nothing, so the sweep leaves the entry alone. The folder flag set here is what the
 * sweep later compares with the entry's real type.
 */
#include "app/leftover_names.h"

#include "core/settings.h"
#include "core/settings_file.h"
#include "download/file_download.h"
#include "download/model_replacement.h"
#include "update/package_part.h"

namespace selvane::app {
namespace {

// Each name is recognised by the code that makes it.
std::optional<Leftover> data_entry(std::string_view name) {
  // The name also yields its writer's process id, which the sweep needs to spare a save still
  // under way.
  const auto writer = settings_temp_writer(kSettingsFileName, name);
  if (!writer) return std::nullopt;
  return Leftover{Leftover::Kind::SettingsTemp, false, *writer};
}

std::optional<Leftover> models_entry(std::string_view name) {
  using Kind = Leftover::Kind;
  if (download::is_download_staging(name)) return Leftover{Kind::ModelStaging, true, 0};
  if (download::is_set_aside_model(name)) return Leftover{Kind::ReplacedModel, true, 0};
  if (download::is_partial_whisper_download(name)) return Leftover{Kind::WhisperPart, false, 0};
  return std::nullopt;
}

std::optional<Leftover> updates_entry(std::string_view name) {
  if (!update::is_package_part(name)) return std::nullopt;
  return Leftover{Leftover::Kind::UpdatePart, false, 0};
}

}  // namespace

std::optional<Leftover> leftover_named(LeftoverFolder where, std::string_view name) {
  switch (where) {
    case LeftoverFolder::Data: return data_entry(name);
    case LeftoverFolder::Models: return models_entry(name);
    case LeftoverFolder::Updates: return updates_entry(name);
  }
  return std::nullopt;
}

}  // namespace selvane::app
