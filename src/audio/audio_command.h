#pragma once
// The capture thread's command channel: AudioCommand messages, the thread-safe
// AudioSender that any thread may use, and the receiving end that only the
// capture thread holds.
//
// AudioSender::send may be called from any thread at once; it takes the
// channel's own mutex briefly and never blocks otherwise. The channel ends
// for the receiver once the AudioSender is destroyed (every shared_ptr to it
// released) and the queued commands are drained.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "audio/captured_audio.h"
#include "audio/reply_channel.h"
#include "core/result.h"

namespace selvane {

// Answer to Snapshot: the buffer so far, or nothing when not capturing or
// nothing was captured.
using SnapshotReply = std::optional<CapturedAudio>;
// Answer to Stop and TakeSegment: the taken samples or an error text.
using CaptureReply = Result<CapturedAudio>;

struct AudioCommand {
  struct Start {};
  struct Snapshot {
    ReplySender<SnapshotReply> reply;
  };
  struct Stop {
    ReplySender<CaptureReply> reply;
  };
  struct TakeSegment {
    ReplySender<CaptureReply> reply;
  };
  struct SetDevice {
    std::optional<std::string> name;
  };
  using Body = std::variant<Start, Snapshot, Stop, TakeSegment, SetDevice>;

  template <typename V>
    requires std::is_constructible_v<Body, V&&>
  AudioCommand(V&& v) : body(std::forward<V>(v)) {}  // NOLINT: implicit on purpose

  Body body;
};

namespace detail {
struct AudioQueue {
  std::mutex lock;
  std::condition_variable arrived;
  std::deque<AudioCommand> queue;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

class AudioSender {
 public:
  explicit AudioSender(std::shared_ptr<detail::AudioQueue> queue) : queue_(std::move(queue)) {}
  AudioSender(const AudioSender&) = delete;
  AudioSender& operator=(const AudioSender&) = delete;
  ~AudioSender();

  // Queues the command. False when the capture thread is gone: the command
  // is dropped together with its reply sender, so the requester's receiver
  // is closed at once. Any thread; never blocks but for the queue's mutex.
  bool send(AudioCommand command);

 private:
  std::shared_ptr<detail::AudioQueue> queue_;
};

class AudioReceiver {
 public:
  explicit AudioReceiver(std::shared_ptr<detail::AudioQueue> queue) : queue_(std::move(queue)) {}
  AudioReceiver(AudioReceiver&&) noexcept = default;
  AudioReceiver& operator=(AudioReceiver&&) noexcept = delete;
  AudioReceiver(const AudioReceiver&) = delete;
  ~AudioReceiver();

  // Blocks until a command arrives; nothing once the sender is gone and the
  // queue is empty. The capture thread only.
  std::optional<AudioCommand> recv();

 private:
  std::shared_ptr<detail::AudioQueue> queue_;
};

struct AudioChannel {
  std::shared_ptr<AudioSender> sender;
  AudioReceiver receiver;
};
AudioChannel make_audio_channel();

// A request that answers: whether it reached the capture thread, and the
// receiver to wait on (already closed when it did not).
template <typename T>
struct AudioRequest {
  bool sent;
  ReplyReceiver<T> reply;
};

AudioRequest<SnapshotReply> request_snapshot(AudioSender& tx);
AudioRequest<CaptureReply> request_stop(AudioSender& tx);
AudioRequest<CaptureReply> request_take_segment(AudioSender& tx);

}  // namespace selvane
