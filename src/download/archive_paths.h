#pragma once
// Where an entry of a model archive goes, by its name alone. Pure; any thread.
#include <filesystem>
#include <string>
#include <string_view>

namespace selvane::download {

struct EntryPlace {
  enum class Kind {
    Root,     // "", "." or "./": the archive's own top, not written
    Outside,  // a name outside the model folder: skipped, not written
    Inside,   // below the model folder (or the folder itself): `relative`
    Refused,  // absolute, or climbing with "..": fails the download
  } kind = Kind::Refused;
  std::filesystem::path relative;  // Inside: the name without "." steps
};

EntryPlace place_of_entry(std::string_view name, std::string_view model_folder);

}  // namespace selvane::download
