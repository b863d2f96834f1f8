#pragma once
// The Settings record, its defaults, settings.json and the get_settings reply.
//
// Pure parts (defaults, deserialize_settings, the two writers) need no lock
// and touch nothing outside. load_settings runs once at start-up before the
// AppState exists; save_settings runs with AppState::settings_lock held by the
// caller (it does file I/O and a credential-store round trip under it).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace selvane {

class SecretStore;

using PairList = std::vector<std::pair<std::string, std::string>>;

// The nineteen keys in declaration order (the order of the file, the reply
// and the array form). A default-constructed record holds the defaults, the
// same as Settings::defaults().
struct Settings {
  std::string hotkey = "Ctrl+Shift+M";                  // 1
  std::string mute_hotkey = "Ctrl+M";                   // 2
  bool autostart = false;                               // 3
  std::string dictation_mode = "toggle";                // 4
  std::optional<std::string> input_device;              // 5 (none: the default device)
  std::string language = "en";                          // 6
  std::string engine = "auto";                          // 7
  bool cleanup = true;                                  // 8
  std::optional<std::int32_t> bar_x;                    // 9
  std::optional<std::int32_t> bar_y;                    // 10
  PairList dictionary = {{"selvain", "Selvane"}};       // 11
  std::string groq_api_key;                             // 12 (never in the file or a reply)
  // "\\n" is the two characters backslash and n; the snippet expansion
  // turns them into a line break.
  PairList snippets = {{"sign off", "Best,\\nAlex"},    // 13
                       {"my email", "alex@example.com"}};
  float auto_stop_silence_secs = 2.0f;                  // 14 (always finite, see below)
  bool whisper_fast = false;                            // 15
  bool ai_format = false;                               // 16
  std::string ai_provider = "ollama";                   // 17
  std::string ollama_model = "llama3.2:3b";             // 18
  PairList app_styles = {                               // 19
      {"outlook", "email"},    {"olk", "email"},         {"thunderbird", "email"},
      {"gmail", "email"},      {"whatsapp", "chat"},     {"slack", "chat"},
      {"telegram", "chat"},    {"teams", "chat"},        {"discord", "chat"},
      {"winword", "document"}, {"notion", "document"},   {"obsidian", "document"},
      {"code", "code"},        {"devenv", "code"},       {"jira", "ticket"},
  };

  // The default record.
  static Settings defaults() { return Settings{}; }

  bool operator==(const Settings&) const = default;
};

inline constexpr std::string_view kSettingsFileName = "settings.json";

// Reads settings.json text by the strict rules of the settings file. The error
// is the reader's message (no caller shows it). A number beyond the 32-bit
// float range in auto_stop_silence_secs reads as the nearest finite value, so
// the record never holds infinity and the rest of the file still counts.
Result<Settings> deserialize_settings(std::string_view text);

// The pretty file text (eighteen keys, no groq_api_key, no final newline).
std::string serialize_settings(const Settings& settings);

// What a save writes: the pretty file text, or the compact text when the
// pretty one would be larger than the reader takes (kSettingsFileCap), so a
// compact file the program has read can always be saved again.
std::string settings_text_to_save(const Settings& settings);

// The compact settings text (eighteen keys, no groq_api_key): what the
// get_settings reply is made from, and what a save writes when the pretty
// text would not fit.
std::string serialize_settings_compact(const Settings& settings);

// Start-up: reads <data_dir>/settings.json and takes the cloud key from the
// file (moving it into the store) or from the store. Never fails: a missing
// or rejected file gives the defaults silently; a path that is not a regular
// file of sane size (a pipe, a device, a folder, a huge file) is not read,
// and gives the defaults with one log line saying why. The program passes a
// CloudKeyStore (cloud_key_store.h): a key read that fails leaves the key
// unknown, and saves leave the stored key alone until it is known.
Settings load_settings(const std::filesystem::path& data_dir, SecretStore& secrets);

// Creates data_dir, stores the cloud key, then replaces settings.json with
// settings_text_to_save atomically (temporary file in the same folder, renamed over the old one).
// Through a symbolic link it writes the link's target, keeping its
// permission bits. A file there that the reader would reject, or that is not
// readable as a settings file, is first kept beside as settings.json.rejected
// (one log line says where). Errors: "<system message> (os error N)" for
// file-system steps, the credential store's text for the key. A record whose
// file would be larger than the reader takes (kSettingsFileCap) is refused
// before any step: nothing is created, stored or written. The record is not
// changed.
Result<> save_settings(const Settings& settings, const std::filesystem::path& data_dir,
                       SecretStore& secrets);

// Whether the record's settings.json is within what the reader takes.
bool settings_fit_file(const Settings& settings);

// Saves the record (save_settings with the data directory and the credential
// store bound in). Handed to command bodies that save; call it with the
// settings lock held.
using SettingsSaver = std::function<Result<>(const Settings&)>;

// What every setter does with the live record, under the settings lock held
// by its caller: applies `change`, then saves with `save`. A change whose
// file would be too large for the reader is undone, so the record, the file
// and the next start keep what they had, and then `undone` (if any) is
// called, still under the lock, to take back what the change did besides
// the record; any other failed save keeps the change in memory, for the next
// good save to write. Returns the save's outcome.
Result<> change_settings(Settings& live, const std::function<void(Settings&)>& change, const SettingsSaver& save,
                         const std::function<void()>& undone = {});

// The stored cloud key, or "" when none is stored or the store can't be read.
std::string load_cloud_key(SecretStore& secrets);

// Stores a non-empty key, deletes the credential for an empty one. Where no
// credential store is reachable an empty key succeeds (nothing to store); a
// non-empty key that can't be stored is an error.
Result<> store_cloud_key(SecretStore& secrets, std::string_view key);

// A cloud key counts as set when it is not empty after trimming white space.
bool cloud_key_is_set(std::string_view key);

}  // namespace selvane
