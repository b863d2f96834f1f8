#pragma once
// AppState: the one shared state record of the program. Built
// once at start-up, lives until the process ends, never replaced or copied.
//
// Each mutex guards the one field declared right after it and nothing else
// (the settings lock also guards the kept get_settings reply after it).
// The only nesting allowed is engine_lock followed by closed_segments_lock;
// settings_lock and engine_lock are never held together; no slot lock is
// held while the global-shortcut facility is called. Every atomic is
// accessed sequentially consistent (the defaults of std::atomic); where the
// old value matters use one exchange.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/level_cell.h"
#include "core/settings.h"
#include "core/settings_lock.h"
#include "core/shortcut.h"

namespace selvane {

class AudioSender;  // sending end of the capture thread's channel (audio area)
class Engine;       // a loaded speech engine (engine area)

class AppState {
 public:
  AppState(std::shared_ptr<AudioSender> audio_tx, std::filesystem::path data_dir,
           std::shared_ptr<LevelCell> input_level, Settings settings)
      : audio_tx(std::move(audio_tx)),
        data_dir(std::move(data_dir)),
        input_level(input_level ? std::move(input_level) : std::make_shared<LevelCell>()),
        settings(std::move(settings)) {}

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Thread-safe by itself; never replaced.
  const std::shared_ptr<AudioSender> audio_tx;
  // Never changes.
  const std::filesystem::path data_dir;
  // Written by the audio callbacks, read by the level thread; lock-free.
  const std::shared_ptr<LevelCell> input_level;

  // The engine lock: held across every whole decode and engine swap.
  std::mutex engine_lock;
  std::shared_ptr<Engine> loaded_engine;

  std::mutex closed_segments_lock;
  std::vector<std::string> closed_segments;

  // The settings lock: held while a setter changes the record and saves it.
  // Any hold but a read-only one counts as a change (settings_lock.h).
  SettingsLock settings_lock;
  Settings settings;
  // The get_settings reply text and the revision of the record it was built
  // from, both read and written under settings_lock (a read-only hold).
  struct KeptSettingsReply {
    std::uint64_t revision = 0;
    std::shared_ptr<const std::string> text;  // none until the first reply
  } settings_reply;

  std::mutex main_shortcut_lock;
  std::optional<Shortcut> main_shortcut;

  std::mutex mute_shortcut_lock;
  std::optional<Shortcut> mute_shortcut;

  std::mutex last_transcript_lock;
  std::optional<std::string> last_transcript;

  std::atomic<bool> busy{false};
  std::atomic<bool> is_recording{false};
  std::atomic<bool> session_active{false};
  std::atomic<bool> main_key_released{true};
  std::atomic<bool> mute_key_released{true};
  std::atomic<bool> ptt_held{false};
  std::atomic<bool> active_before_ptt{false};

  // A copy of the settings taken under the settings lock.
  Settings settings_copy() {
    SettingsReadHold hold(settings_lock);
    return settings;
  }
};

}  // namespace selvane
