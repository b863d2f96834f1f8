/*
 * Fills a CommandBodies with lambdas that all write to one shared log, so a test can see which
 * body a command reached and with what arguments. A test creates the log, installs the bodies,
 * makes its calls and then reads the lines back in the order they were added. The log is locked
 * because some commands run their body on a thread of their own.
 */
#pragma once
// Stand-ins for the other areas' command bodies: each writes one line with
// the typed arguments it received ("set_engine(auto)") and gives a fixed
// successful result.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/command_bodies.h"

namespace selvane::commands::testing {

class BodyLog {
 public:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // Returns a copy made under the lock, so the caller can go through it while a body is still
  // adding lines.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Each lambda keeps its own shared_ptr, so the log lives as long as the bodies do. Members set
// earlier are overwritten: a test that wants a body of its own assigns it after this call.
inline void install_recording_bodies(CommandBodies& b, const std::shared_ptr<BodyLog>& log) {
  b.open_guide = [log](App) -> Result<> {
    log->add("open_guide()");
    return {};
  };
  b.list_audio_devices = [log] {
    log->add("list_audio_devices()");
    // The quotes in the first name make the reply depend on correct JSON escaping.
    return std::vector<std::string>{"Built-in \"Analog\"", "USB Mic"};
  };
  b.set_input_device = [log](AppState&, std::optional<std::string> name, const SettingsSaver&) -> Result<> {
    // A given name is logged in quotes and a missing one as a bare none, so a device called none
    // still reads differently.
    log->add(fmt::format("set_input_device({})", name ? "\"" + *name + "\"" : "none"));
    return {};
  };
  b.set_hotkey = [log](App, std::string hotkey) -> Result<> {
    log->add(fmt::format("set_hotkey({})", hotkey));
    return {};
  };
  b.set_mute_hotkey = [log](App, std::string hotkey) -> Result<> {
    log->add(fmt::format("set_mute_hotkey({})", hotkey));
    return {};
  };
  b.suspend_shortcuts = [log](App) { log->add("suspend_shortcuts()"); };
  b.resume_shortcuts = [log](App) { log->add("resume_shortcuts()"); };
  b.bar_mute = [log](App) { log->add("bar_mute()"); };
  b.bar_close = [log](App) { log->add("bar_close()"); };
  b.bar_insert_last = [log](App) { log->add("bar_insert_last()"); };
  b.model_status = [log](AppState&) {
    log->add("model_status()");
    return ModelStatus{"auto", "parakeet", true, false};
  };
  b.set_engine = [log](App, std::string engine) -> Result<ModelStatus> {
    log->add(fmt::format("set_engine({})", engine));
    // Only engine repeats the argument: "groq" gives engine "groq" but effective "whisper".
    return ModelStatus{engine, "whisper", false, false};
  };
  b.set_language = [log](App, std::string language) -> Result<Availability> {
    log->add(fmt::format("set_language({})", language));
    return Availability(true);
  };
  b.set_whisper_fast = [log](App, bool fast) -> Result<Availability> {
    log->add(fmt::format("set_whisper_fast({})", fast));
    // Fixed at false whatever fast is, so after a call with true the log says true while the reply
    // says false.
    return Availability(false);
  };
  b.set_groq_key = [log](App, std::string key) -> Result<Availability> {
    log->add(fmt::format("set_groq_key({})", key));
    return Availability(true);
  };
  b.download_model = [log](App) -> Result<std::string> {
    log->add("download_model()");
    return std::string("already downloaded");
  };
  b.ai_status = [log](AppState&) {
    log->add("ai_status()");
    return AiStatus{false, true};
  };
}

}  // namespace selvane::commands::testing
