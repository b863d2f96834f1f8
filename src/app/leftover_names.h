#pragma once
// Which entries of the program's own folders a killed run left behind,
// judged by name alone: only names that the program itself makes there, as
// the code that makes each one recognises it. Pure; any thread.
#include <cstdint>
#include <optional>
#include <string_view>

namespace selvane::app {

enum class LeftoverFolder {
  Data,     // the data folder: settings.json lives here
  Models,   // its models folder
  Updates,  // the cache folder update packages stream into
};

struct Leftover {
  enum class Kind {
    SettingsTemp,   // a save of settings.json that never got renamed (settings_file.h)
    WhisperPart,    // a Whisper file still arriving (file_download.h)
    ModelStaging,   // the folder a model archive is unpacked into (file_download.h)
    ReplacedModel,  // a model set aside while its replacement moved in (model_replacement.h)
    UpdatePart,     // an update package still arriving (package_part.h)
  };
  Kind kind = Kind::SettingsTemp;
  bool folder = false;        // made as a folder, else as a regular file
  std::int64_t writer = 0;    // SettingsTemp: the id of the process that wrote it
};

// The leftover `name` is in `where`, or nothing for any other name.
std::optional<Leftover> leftover_named(LeftoverFolder where, std::string_view name);

}  // namespace selvane::app
