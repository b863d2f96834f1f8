#pragma once
// Which entries of the program's own folders a killed run left behind,
// judged by name alone: only names that the program itself makes there.
// Pure; any thread.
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
    SettingsTemp,   // ".settings.json.<pid>.<n>.tmp": a save that never got renamed
    WhisperPart,    // "ggml-base.part" and the like: a Whisper file still arriving
    ModelStaging,   // the folder a model archive is unpacked into
    ReplacedModel,  // a model set aside while its replacement moved in
    UpdatePart,     // "selvane-<version>.tar.gz.part-XXXXXX": a package still arriving
  };
  Kind kind = Kind::SettingsTemp;
  bool folder = false;        // made as a folder, else as a regular file
  std::int64_t writer = 0;    // SettingsTemp: the id of the process that wrote it
};

// The leftover `name` is in `where`, or nothing for any other name.
std::optional<Leftover> leftover_named(LeftoverFolder where, std::string_view name);

}  // namespace selvane::app
