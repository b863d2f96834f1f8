#include "audio/capture_thread.h"

#include <exception>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "audio/input_stream_open.h"
#include "core/log.h"

namespace selvane {
namespace {

class CaptureLoop {
 public:
  CaptureLoop(std::shared_ptr<AudioHost> host, std::shared_ptr<CaptureShared> shared,
              std::optional<std::string> device_name)
      : host_(std::move(host)), shared_(std::move(shared)), device_name_(std::move(device_name)) {
    current_ = open_input_stream(*host_, shared_, device_name_);
  }

  void serve(AudioCommand command) {
    std::visit([this](auto& c) { handle(c); }, command.body);
  }

 private:
  void handle(AudioCommand::Start&) {
    // A stream that ended in an error (the sound server went away) or never
    // opened is opened again on the chosen device, as choosing it again
    // would; a healthy stream is kept and nothing is opened.
    if (!current_.stream || shared_->stream_failed.load()) {
      log_line("reopening the microphone stream");
      host_->reconnect();
      switch_device(device_name_);
    }
    empty_buffer();
    shared_->capturing.store(true);
  }

  void handle(AudioCommand::Snapshot& c) {
    SnapshotReply reply;
    if (shared_->capturing.load()) {
      std::vector<float> copy;
      {
        std::lock_guard guard(shared_->buffer_lock);
        copy = shared_->buffer;
      }
      if (!copy.empty()) reply = captured(std::move(copy));
    }
    c.reply.send(std::move(reply));
  }

  void handle(AudioCommand::Stop& c) {
    shared_->capturing.store(false);
    shared_->input_level->store(0.0f);
    std::vector<float> taken = take_buffer();
    if (taken.empty()) {
      c.reply.send(fail("no audio captured (mic busy or muted?)"));
    } else {
      c.reply.send(captured(std::move(taken)));
    }
    // The recording has ended: a device change held back during it applies now.
    if (pending_device_) {
      std::optional<std::string> name = std::move(*pending_device_);
      pending_device_.reset();
      switch_device(name);
    }
  }

  void handle(AudioCommand::TakeSegment& c) {
    if (!shared_->capturing.load()) {
      c.reply.send(fail("not recording"));
      return;
    }
    std::vector<float> taken = take_buffer();
    if (taken.empty()) {
      c.reply.send(fail("no audio captured"));
    } else {
      c.reply.send(captured(std::move(taken)));
    }
  }

  void handle(AudioCommand::SetDevice& c) {
    if (shared_->capturing.load()) {
      pending_device_ = std::move(c.name);
      return;
    }
    switch_device(c.name);
  }

  void switch_device(const std::optional<std::string>& name) {
    shared_->capturing.store(false);
    empty_buffer();
    shared_->input_level->store(0.0f);
    current_.stream.reset();  // the old stream is gone before the new one opens
    shared_->stream_failed.store(false);  // no callback of the old stream runs any more
    device_name_ = name;
    current_ = open_input_stream(*host_, shared_, name);
  }

  void empty_buffer() {
    std::lock_guard guard(shared_->buffer_lock);
    shared_->buffer.clear();
  }

  std::vector<float> take_buffer() {
    std::vector<float> taken;
    std::lock_guard guard(shared_->buffer_lock);
    taken.swap(shared_->buffer);
    return taken;
  }

  CapturedAudio captured(std::vector<float> samples) const {
    return CapturedAudio{std::move(samples), current_.sample_rate, current_.channels};
  }

  std::shared_ptr<AudioHost> host_;
  std::shared_ptr<CaptureShared> shared_;
  std::optional<std::string> device_name_;  // the chosen device, reopened after a failure
  OpenedStream current_;
  std::optional<std::optional<std::string>> pending_device_;
};

}  // namespace

void run_audio_thread(std::shared_ptr<AudioHost> host, AudioReceiver commands,
                      std::optional<std::string> device_name, std::shared_ptr<CaptureShared> shared) {
  try {
    CaptureLoop loop(std::move(host), std::move(shared), std::move(device_name));
    while (auto command = commands.recv()) loop.serve(std::move(*command));
  } catch (const std::exception& e) {
    // Nothing may leave the thread; requesters then find their channels closed.
    logf("capture thread ended: {}", e.what());
  }
}

Result<AudioThread> spawn_audio_thread(std::shared_ptr<AudioHost> host,
                                       std::optional<std::string> device_name) {
  auto level = std::make_shared<LevelCell>(0.0f);
  auto shared = std::make_shared<CaptureShared>(level);
  auto [tx, rx] = make_audio_channel();
  try {
    std::thread(run_audio_thread, std::move(host), std::move(rx), std::move(device_name),
                std::move(shared))
        .detach();
  } catch (const std::system_error&) {
    return fail("failed to spawn thread");
  }
  return AudioThread{std::move(tx), std::move(level)};
}

}  // namespace selvane
