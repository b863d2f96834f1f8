/*
 * Both ends share one AudioQueue, and each destructor sets a flag there under the mutex to tell
 * the other end that it has gone. The request functions make a fresh reply channel each, send its
 * sending half inside the command and hand the receiving half back.
 */
#include "audio/audio_command.h"

namespace selvane {

AudioSender::~AudioSender() {
  std::lock_guard guard(queue_->lock);
  queue_->sender_gone = true;
  // Wakes a receiver blocked in recv, which would otherwise wait for a command that can't come.
  queue_->arrived.notify_all();
}

bool AudioSender::send(AudioCommand command) {
  std::unique_lock guard(queue_->lock);
  if (queue_->receiver_gone) {
    guard.unlock();
    return false;  // `command` and its reply sender die here
  }
  queue_->queue.push_back(std::move(command));
  queue_->arrived.notify_one();
  return true;
}

AudioReceiver::~AudioReceiver() {
  // Moving a receiver leaves queue_ null, so the moved-from object must not close the channel.
  if (!queue_) return;
  std::deque<AudioCommand> dropped;
  {
    std::lock_guard guard(queue_->lock);
    queue_->receiver_gone = true;
    dropped.swap(queue_->queue);
  }
  // Reply senders of unserved commands close outside the lock.
}

std::optional<AudioCommand> AudioReceiver::recv() {
  std::unique_lock guard(queue_->lock);
  queue_->arrived.wait(guard, [&] { return !queue_->queue.empty() || queue_->sender_gone; });
  // Commands outlive the sender: with two still queued, two calls return them and the third
  // returns nothing.
  if (queue_->queue.empty()) return std::nullopt;
  AudioCommand command = std::move(queue_->queue.front());
  queue_->queue.pop_front();
  return command;
}

AudioChannel make_audio_channel() {
  auto queue = std::make_shared<detail::AudioQueue>();
  return {std::make_shared<AudioSender>(queue), AudioReceiver(queue)};
}

namespace {
template <typename T, typename Command>
AudioRequest<T> request(AudioSender& tx) {
  auto [reply_tx, reply_rx] = make_reply_channel<T>();
  bool sent = tx.send(Command{std::move(reply_tx)});
  return {sent, std::move(reply_rx)};
}
}  // namespace

AudioRequest<SnapshotReply> request_snapshot(AudioSender& tx) {
  return request<SnapshotReply, AudioCommand::Snapshot>(tx);
}
AudioRequest<CaptureReply> request_stop(AudioSender& tx) {
  return request<CaptureReply, AudioCommand::Stop>(tx);
}
AudioRequest<CaptureReply> request_take_segment(AudioSender& tx) {
  return request<CaptureReply, AudioCommand::TakeSegment>(tx);
}

}  // namespace selvane
