/*
 * Turns the settings, the model files on disk and the processor's facts into one engine name.
 * effective_engine makes the choice, asking model_present about files and is_weak_machine whether
 * English should prefer Whisper. The only state held here is the replaceable machine probe. The
 * name returned is a choice, not a promise: engine_available tells whether that engine can be
 * loaded.
 */
#include "engine/engine_choice.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "core/app_state.h"
#include "engine/cpu_features.h"

namespace selvane::engine {
namespace {

std::mutex probe_mutex;
std::optional<MachineProbe> probe_override;

}  // namespace

bool is_parakeet_language(std::string_view language) {
  return std::ranges::find(kParakeetLanguages, language) != kParakeetLanguages.end();
}

MachineProbe system_machine_probe() {
  return MachineProbe{logical_processor_count, cpu_has_avx512_vnni};
}

MachineProbe current_machine_probe() {
  std::lock_guard lock(probe_mutex);
  // A copy is returned, so the probe's functions run after the lock is released.
  return probe_override ? *probe_override : system_machine_probe();
}

void set_machine_probe(std::optional<MachineProbe> probe) {
  std::lock_guard lock(probe_mutex);
  probe_override = std::move(probe);
}

bool is_weak_machine(const MachineProbe& probe) {
  const unsigned n = probe.processor_count();
  if (n == 0 || n > 4) return false;
  // The count is tested first, so the processor feature is asked about only with 1 to 4
  // processors; 8 gives false at once.
  return !probe.has_avx512_vnni();
}

bool is_weak_machine() { return is_weak_machine(current_machine_probe()); }

bool use_fast_whisper(const Settings& settings) {
  return settings.whisper_fast || (settings.engine == "auto" && settings.language == "en" && is_weak_machine());
}

std::filesystem::path whisper_model_path(const std::filesystem::path& data_dir, std::string_view language,
                                         bool fast) {
  // The fast flag matters only for "en"; "de" or "auto" gets kWhisperBase either way.
  std::string_view file = language == "en" ? (fast ? kWhisperTinyEn : kWhisperBaseEn) : kWhisperBase;
  return data_dir / kModelsDir / file;
}

std::filesystem::path parakeet_model_dir(const std::filesystem::path& data_dir) {
  return data_dir / kModelsDir / kParakeetDir;
}

bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // The error_code overload does not throw, so a path that cannot be examined counts as absent.
  return !ec && std::filesystem::exists(status);
}

bool model_present(const std::filesystem::path& data_dir, std::string_view engine_name,
                   std::string_view language, bool fast) {
  if (engine_name == "whisper") return path_exists(whisper_model_path(data_dir, language, fast));
  return path_exists(parakeet_model_dir(data_dir) / kParakeetMarker);
}

std::string effective_engine(const Settings& s, const std::filesystem::path& data_dir) {
  const std::string& e = s.engine;
  const std::string& lang = s.language;
  const bool key = cloud_key_is_set(s.groq_api_key);
  const bool parakeet_lang = is_parakeet_language(lang);
  const auto cloud_or_whisper = [&] { return std::string(key ? "groq" : "whisper"); };

  // Parakeet set by hand also serves language "auto". For "ja" the answer is Groq with a key and
  // Whisper without one, and no file is tested.
  if (e == "parakeet") return parakeet_lang || lang == "auto" ? "parakeet" : cloud_or_whisper();
  if (e != "auto") return e;
  // "auto" is not in the language list, so engine "auto" with language "auto" ends here, unlike
  // Parakeet set by hand.
  if (!parakeet_lang) return cloud_or_whisper();

  const bool weak = is_weak_machine();
  const bool fast = s.whisper_fast || (lang == "en" && weak);  // use_fast_whisper with engine "auto"
  const auto present = [&](std::string_view name) { return model_present(data_dir, name, lang, fast); };
  if (lang == "en" && weak) {
    // In this branch fast is true, so the file that must exist is kWhisperTinyEn.
    if (present("whisper")) return "whisper";
    if (present("parakeet")) return "parakeet";
    return cloud_or_whisper();
  }
  if (present("parakeet")) return "parakeet";
  if (present("whisper")) return "whisper";
  // With no model file and no key there is still a name to give: Parakeet here, Whisper in the
  // weak English branch above.
  return key ? "groq" : "parakeet";
}

bool engine_available(AppState& state, std::string_view engine_name) {
  std::string language;
  bool fast = false;
  {
    std::lock_guard lock(state.settings_lock);
    // Groq has no file to test, so the key alone decides.
    if (engine_name == "groq") return cloud_key_is_set(state.settings.groq_api_key);
    language = state.settings.language;
    fast = use_fast_whisper(state.settings);
  }
  return model_present(state.data_dir, engine_name, language, fast);
}

}  // namespace selvane::engine
