#pragma once
// The long-lived capture thread: owns the input stream for the life of the
// program and serves AudioCommand messages one at a time.
//
// Other threads talk to it only through the AudioSender (any thread, never
// blocks) and read the level cell (lock-free). Requests that answer carry a
// reply sender of their own; the requester waits on its receiver.
//
// A SetDevice that arrives while capturing is held back and carried out right
// after the recording's Stop has been answered, so a device change never
// throws away audio of a recording in progress (the latest change wins).
//
// A Start finding no stream, or one that ended in an error (the sound server
// restarted, the device went away), first opens the stream again on the
// chosen device, so the first recording after the server is back records.
#include <memory>
#include <optional>
#include <string>

#include "audio/audio_command.h"
#include "audio/audio_host.h"
#include "audio/capture_shared.h"
#include "core/level_cell.h"
#include "core/result.h"

namespace selvane {

struct AudioThread {
  std::shared_ptr<AudioSender> tx;        // goes into AppState::audio_tx
  std::shared_ptr<LevelCell> input_level;  // goes into AppState::input_level
};

// Starts the detached capture thread on `device_name` (the input_device
// setting). The thread ends once every reference to the sender is gone.
// Error: "failed to spawn thread".
Result<AudioThread> spawn_audio_thread(std::shared_ptr<AudioHost> host,
                                       std::optional<std::string> device_name);

// The thread body; returns when the sender is gone, after destroying the stream.
void run_audio_thread(std::shared_ptr<AudioHost> host, AudioReceiver commands,
                      std::optional<std::string> device_name, std::shared_ptr<CaptureShared> shared);

}  // namespace selvane
