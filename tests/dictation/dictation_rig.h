/*
 * Code under test gets its dependencies from Rig's app, whose pointers lead to members of the same
 * rig. Audio commands travel through the channel to a real thread in FakeCapture, which answers
 * from the buffer that feed fills. The clock moves when sleep or transcribe is called, and spawned
 * bodies wait in a list until the test takes or runs them. A test loads an engine, lets a
 * recording start, feeds samples, and calls sync before it relies on a command having been served.
 */
#pragma once
// A small rig for the dictation tests: an AppState with a fake capture
// thread, fake desktop facilities, a fake clock whose sleep only advances
// it, a scripted engine call, and threads that are queued instead of run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <filesystem>
#include <variant>
#include <unistd.h>

#include "audio/audio_command.h"
#include "core/app.h"
#include "core/app_state.h"
#include "../support/log_capture.h"
#include "core/log.h"
#include "core/recording_event_sink.h"
#include "dictation/services.h"
#include "engine/engine.h"
#include "platform/fake_foreground_window.h"
#include "platform/fake_global_shortcuts.h"
#include "platform/fake_paster.h"
#include "platform/secret_store_fake.h"
#include "shell/fake_shell.h"
#include "vad/scripted_detector.h"

namespace selvane::dictation::testing {

// Sample values on either side of the 0.5 that loudness_detector compares with.
inline constexpr float kSpeech = 0.9f;
inline constexpr float kQuiet = 0.0f;

inline std::vector<float> samples(std::size_t n, float value) { return std::vector<float>(n, value); }
// A frame is 256 samples, 16 ms at 16 kHz: frames(10, kSpeech) gives 2560 samples, or 160 ms.
inline std::vector<float> frames(std::size_t n, float value) { return samples(n * 256, value); }
inline std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A frame is speech when any of its samples is above 0.5.
inline DetectorFactory loudness_detector() {
  return scripted_detector_factory([](std::size_t, Frame frame) {
    for (float s : frame)
      if (s > 0.5f) return 1.0f;
    return 0.0f;
  });
}

// Serves the audio channel the way the capture thread does, over a buffer of
// 16 kHz mono samples that the test fills.
class FakeCapture {
 public:
  FakeCapture() {
    AudioChannel channel = make_audio_channel();
    tx = channel.sender;
    // The lambda owns the receiver and serve only borrows it, so the receiver lives exactly as
    // long as the thread needs it.
    thread_ = std::thread([this, rx = std::move(channel.receiver)]() mutable { serve(rx); });
  }
  ~FakeCapture() { stop_serving(); }

  // Ends the thread: later sends fail, as when the capture thread is gone.
  void stop_serving() {
    // A test may have stopped the thread already; the destructor's call then does nothing.
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(m_);
      // Set before the Start below is sent, so serve leaves its loop on that command without
      // handling it and no extra Start reaches the log.
      quit_ = true;
    }
    tx->send(AudioCommand::Start{});  // wakes the thread
    thread_.join();
  }

  // Appends while capturing, like the stream callback.
  void feed(const std::vector<float>& block) {
    std::lock_guard lock(m_);
    // Samples that arrive before Start or after Stop are dropped.
    if (capturing_) buffer_.insert(buffer_.end(), block.begin(), block.end());
  }
  // Returns once every command sent before has been served.
  void sync() {
    // This snapshot queues behind the earlier commands, so its reply means they are done. It runs
    // on_snapshot like any other.
    auto req = request_snapshot(*tx);
    (void)req.reply.recv();
    std::lock_guard lock(m_);
    // Removes the entry of sync's own Snapshot. No other thread may send commands meanwhile, or
    // the last entry could be one of theirs.
    log_.pop_back();
  }
  std::vector<std::string> commands() {
    std::lock_guard lock(m_);
    return log_;
  }
  bool capturing() {
    std::lock_guard lock(m_);
    return capturing_;
  }

  std::shared_ptr<AudioSender> tx;
  // Runs on the capture thread when a TakeSegment is served.
  std::function<void()> on_take_segment;
  // Runs on the capture thread when a Snapshot is served, with the number of
  // samples it answers with.
  std::function<void(std::size_t buffered)> on_snapshot;

 private:
  void serve(AudioReceiver& rx) {
    while (auto command = rx.recv()) {
      // Held for the whole command, hooks included, so a hook must not call feed, sync, commands
      // or capturing: it would wait for itself.
      std::lock_guard lock(m_);
      if (quit_) break;
      std::visit([&](auto& c) { handle(c); }, command->body);
    }
    // Dropping rx closes the channel: later sends fail.
  }
  void handle(AudioCommand::Start&) {
    log_.push_back("Start");
    // A second Start without a Stop throws away what was captured so far.
    buffer_.clear();
    capturing_ = true;
  }
  void handle(AudioCommand::Snapshot& c) {
    log_.push_back("Snapshot");
    if (on_snapshot) on_snapshot(capturing_ ? buffer_.size() : 0);
    // The reply gets a copy and the buffer stays, so later snapshots still begin at the same
    // sample. Stop and TakeSegment empty it instead.
    if (capturing_ && !buffer_.empty()) c.reply.send(CapturedAudio{buffer_, 16000, 1});
    else c.reply.send(std::nullopt);
  }
  void handle(AudioCommand::Stop& c) {
    log_.push_back("Stop");
    capturing_ = false;
    auto taken = std::exchange(buffer_, {});
    if (taken.empty()) c.reply.send(fail("no audio captured (mic busy or muted?)"));
    else c.reply.send(CapturedAudio{std::move(taken), 16000, 1});
  }
  void handle(AudioCommand::TakeSegment& c) {
    log_.push_back("TakeSegment");
    // Runs before the buffer is taken and even when nothing is being recorded.
    if (on_take_segment) on_take_segment();
    if (!capturing_) return (void)c.reply.send(fail("not recording"));
    // Capturing goes on with an empty buffer. After 4000 samples, a TakeSegment and 1000 more, the
    // segment has 4000 and Stop answers with 1000.
    auto taken = std::exchange(buffer_, {});
    if (taken.empty()) c.reply.send(fail("no audio captured"));
    else c.reply.send(CapturedAudio{std::move(taken), 16000, 1});
  }
  void handle(AudioCommand::SetDevice&) { log_.push_back("SetDevice"); }

  std::mutex m_;
  bool quit_ = false;
  bool capturing_ = false;
  std::vector<float> buffer_;
  std::vector<std::string> log_;
  std::thread thread_;
};

using Logs = test_support::LogCapture;

// Length and first sample are enough to tell pieces apart when a test feeds them with different
// values.
struct TranscribeCall {
  std::size_t samples = 0;
  float first = 0.0f;
  std::string language;
};

class Rig {
 public:
  Rig() : state(capture.tx, data_dir(), nullptr, Settings{}) {
    sv.shortcuts = &shortcuts;
    sv.paster = &paster;
    sv.foreground = &foreground;
    sv.make_detector = loudness_detector();
    sv.now = [this] { return now_.load(); };
    sv.sleep = [this](std::chrono::milliseconds d) {
      now_.store(now_.load() + d);
      // The clock has already moved when on_sleep runs, so the hook sees the time at which the
      // sleep ends.
      sleeps.push_back(d);
      if (on_sleep) on_sleep(d);
    };
    sv.spawn = [this](std::function<void()> body) {
      std::lock_guard lock(spawn_m_);
      spawned_.push_back(std::move(body));
    };
    sv.transcribe = [this](const Engine&, std::span<const float> s, std::string_view language,
                           engine::CloudSilence&) {
      // Lets one call through at a time and is still held while decode runs, so decode must not
      // call transcribe again. The call is recorded and decode_time added to the clock before
      // decode starts.
      std::lock_guard lock(transcribe_m_);
      calls.push_back({s.size(), s.empty() ? 0.0f : s.front(), std::string(language)});
      now_.store(now_.load() + decode_time);
      if (decode) return decode(s);
      return Result<std::string>(std::string());
    };
    sv.rewrite = [this](const text::RewriteArgs& args) -> Result<std::string> {
      // Copied into strings, so the record does not depend on how long the caller's arguments
      // live.
      rewrites.push_back({std::string(args.provider), std::string(args.model), std::string(args.key),
                          std::string(args.style),
                          args.instruction ? std::optional<std::string>(*args.instruction) : std::nullopt,
                          std::string(args.text)});
      return rewrite_answer;
    };
    foreground.put(platform::ForegroundWindowInfo{"gedit", "notes", "gedit", false});
    app.state = &state;
    app.events = &events;
    app.shell = &shell;
    app.secrets = &secrets;
    app.dictation = &sv;
  }

  static std::filesystem::path data_dir() {
    // The process id keeps test programs that run side by side apart; rigs within one process
    // share the path.
    return std::filesystem::temp_directory_path() / ("selvane-dictation-test-" + std::to_string(::getpid()));
  }

  void load_engine(bool cloud = false) {
    std::lock_guard lock(state.engine_lock);
    state.loaded_engine = cloud ? std::make_shared<Engine>(Engine::Groq{"gsk_test"})
                                : std::make_shared<Engine>(Engine::Whisper{});
  }
  void set_mode(std::string mode) {
    std::lock_guard lock(state.settings_lock);
    state.settings.dictation_mode = std::move(mode);
  }

  // Threads asked for so far, not run.
  std::size_t spawned_count() {
    std::lock_guard lock(spawn_m_);
    return spawned_.size();
  }
  std::vector<std::function<void()>> take_spawned() {
    std::lock_guard lock(spawn_m_);
    return std::exchange(spawned_, {});
  }
  // Runs the last thread asked for (a job) here and forgets the others.
  void run_last_spawned() {
    // Taking the list first leaves the lock free while the job runs, so the job may spawn more
    // threads; those stay queued.
    auto all = take_spawned();
    ASSERT_FALSE(all.empty());
    all.back()();
  }

  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (auto& p : events.payloads(event::kState)) out.push_back(p);
    return out;
  }

  std::chrono::steady_clock::time_point now() { return now_.load(); }

  struct RewriteCall {
    std::string provider, model, key, style;
    std::optional<std::string> instruction;
    std::string text;
  };

  Logs logs;
  // Must stay declared before state, whose constructor is given capture.tx.
  FakeCapture capture;
  RecordingEventSink events;
  shell::FakeShell shell;
  platform::FakeSecretStore secrets;
  platform::FakeGlobalShortcuts shortcuts;
  platform::FakePaster paster;
  platform::FakeForegroundWindows foreground;
  AppState state;
  Services sv;
  App app;

  std::vector<std::chrono::milliseconds> sleeps;
  std::function<void(std::chrono::milliseconds)> on_sleep;
  std::vector<TranscribeCall> calls;
  std::function<Result<std::string>(std::span<const float>)> decode;
  std::chrono::milliseconds decode_time{0};
  std::vector<RewriteCall> rewrites;
  // Each rewrite call returns this; a test can put an error here to make rewriting fail.
  Result<std::string> rewrite_answer = std::string("rewritten");

 private:
  // Starts an hour past the epoch, so a default time_point counts as an hour ago.
  std::atomic<std::chrono::steady_clock::time_point> now_{std::chrono::steady_clock::time_point{} +
                                                          std::chrono::hours(1)};
  std::mutex spawn_m_, transcribe_m_;
  std::vector<std::function<void()>> spawned_;
};

inline std::string state_json(std::string_view state, std::string_view detail) {
  return state_payload_json(state, detail);
}

}  // namespace selvane::dictation::testing
