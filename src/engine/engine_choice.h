#pragma once
// Which speech engine the settings and the machine select, and whether it can
// be loaded now. Nothing here changes state.
//
// Threads: any thread. effective_engine runs under AppState::settings_lock
// held by its caller (it tests files and asks the processor);
// engine_available takes and releases settings_lock itself, so its caller
// must not hold it. The machine probe may be replaced (tests) from any
// thread; a short internal lock guards it.
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings.h"

namespace selvane {
class AppState;
}

namespace selvane::engine {

// The languages the Parakeet model serves; a language matches only as one of
// these exact two-letter strings.
inline constexpr std::array<std::string_view, 25> kParakeetLanguages = {
    "en", "bg", "hr", "cs", "da", "nl", "et", "fi", "fr", "de", "el", "hu", "it",
    "lv", "lt", "mt", "pl", "pt", "ro", "ru", "sk", "sl", "es", "sv", "uk"};

inline constexpr std::string_view kModelsDir = "models";
inline constexpr std::string_view kWhisperTinyEn = "ggml-tiny.en.bin";
inline constexpr std::string_view kWhisperBaseEn = "ggml-base.en.bin";
inline constexpr std::string_view kWhisperBase = "ggml-base.bin";
inline constexpr std::string_view kParakeetDir = "parakeet-tdt-0.6b-v3-int8";
inline constexpr std::string_view kParakeetMarker = "config.json";

bool is_parakeet_language(std::string_view language);

// What the engine choice asks of the machine.
struct MachineProbe {
  std::function<unsigned()> processor_count;  // 0: the query failed
  std::function<bool()> has_avx512_vnni;
};
// The real machine: the system's processor count, the cached CPUID test.
MachineProbe system_machine_probe();
// The probe in use; set_machine_probe(nullopt) restores the real one.
MachineProbe current_machine_probe();
void set_machine_probe(std::optional<MachineProbe> probe);

// 4 or fewer logical processors (0 counts as a failed query: not weak) and
// no AVX-512 VNNI.
bool is_weak_machine(const MachineProbe& probe);
bool is_weak_machine();

// whisper_fast, or engine "auto" with language "en" on a weak machine.
bool use_fast_whisper(const Settings& settings);

std::filesystem::path whisper_model_path(const std::filesystem::path& data_dir, std::string_view language,
                                         bool fast);
std::filesystem::path parakeet_model_dir(const std::filesystem::path& data_dir);

// Exists when the file system returns its metadata (links followed).
bool path_exists(const std::filesystem::path& path);

// "whisper": the Whisper file for language and fast exists; any other name:
// the Parakeet folder's config.json exists.
bool model_present(const std::filesystem::path& data_dir, std::string_view engine_name,
                   std::string_view language, bool fast);

// The effective engine: "whisper", "parakeet", "groq", or an unknown engine
// setting unchanged. Never "auto".
std::string effective_engine(const Settings& settings, const std::filesystem::path& data_dir);

// "groq": a cloud key is set; other names: model_present for the current
// language and fast flag. Takes settings_lock briefly; the file test runs
// without it.
bool engine_available(AppState& state, std::string_view engine_name);

}  // namespace selvane::engine
