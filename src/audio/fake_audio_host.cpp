/*
 * Plays the part of a sound server from a script of devices, errors and audio blocks. Setters
 * store what later host calls answer, and build_input_stream creates a StreamState shared with the
 * FakeStream it returns. The deliver functions and raise_stream_error find the newest playing
 * stream through live() and run its callback on the calling thread. Where both mutexes are held,
 * lock_ is taken before callback_lock; keep that order to avoid a deadlock.
 */
#include "audio/fake_audio_host.h"

#include <algorithm>

namespace selvane {

struct FakeAudioHost::StreamState {
  std::string device_id;
  SampleFormat format;
  // Held while a callback runs and while the stream is destroyed, so no
  // callback runs after destruction.
  std::mutex callback_lock;
  StreamCallbacks callbacks;
  bool alive = true;
  bool playing = false;
};

namespace {
class FakeStream : public InputStream {
 public:
  FakeStream(std::shared_ptr<FakeAudioHost::StreamState> state, std::optional<std::string> play_error)
      : state_(std::move(state)), play_error_(std::move(play_error)) {}
  ~FakeStream() override {
    // Waits for a callback in progress, so a stream must not be destroyed from inside its own
    // callback.
    std::lock_guard guard(state_->callback_lock);
    state_->alive = false;
    // Releases what the callbacks captured even if a caller of live() still holds the state.
    state_->callbacks = {};
  }
  Result<> play() override {
    // This is the error copied when the stream was built; a later fail_play affects only streams
    // built after it.
    if (play_error_) return fail(*play_error_);
    std::lock_guard guard(state_->callback_lock);
    state_->playing = true;
    return {};
  }

 private:
  std::shared_ptr<FakeAudioHost::StreamState> state_;
  std::optional<std::string> play_error_;
};
}  // namespace

void FakeAudioHost::set_devices(std::vector<FakeDevice> devices) {
  std::lock_guard guard(lock_);
  devices_ = std::move(devices);
}
void FakeAudioHost::set_default(std::optional<std::string> id) {
  std::lock_guard guard(lock_);
  default_id_ = std::move(id);
}
void FakeAudioHost::fail_enumeration(std::optional<std::string> text) {
  std::lock_guard guard(lock_);
  enumeration_error_ = std::move(text);
}
// Each queued result answers one input_devices call and takes precedence over fail_enumeration and
// set_devices.
void FakeAudioHost::queue_enumeration(Result<std::vector<FakeDevice>> result) {
  std::lock_guard guard(lock_);
  queued_.push_back(std::move(result));
}
void FakeAudioHost::fail_build(std::optional<std::string> text) {
  std::lock_guard guard(lock_);
  build_error_ = std::move(text);
}
void FakeAudioHost::fail_play(std::optional<std::string> text) {
  std::lock_guard guard(lock_);
  play_error_ = std::move(text);
}

std::shared_ptr<FakeAudioHost::StreamState> FakeAudioHost::live() const {
  std::lock_guard guard(lock_);
  // Newest first: with streams A and B both playing, B is returned; a stream built but not yet
  // played is passed over.
  for (auto it = streams_.rbegin(); it != streams_.rend(); ++it) {
    if (auto s = it->lock()) {
      std::lock_guard cb(s->callback_lock);
      if (s->alive && s->playing) return s;
    }
  }
  return nullptr;
}

bool FakeAudioHost::deliver_f32(std::vector<float> block) {
  auto s = live();
  if (!s) return false;
  std::lock_guard cb(s->callback_lock);
  // live() has released its locks by now, so the stream may have been destroyed in between and is
  // checked again.
  if (!s->alive || !s->callbacks.on_f32) return false;
  s->callbacks.on_f32(block);
  return true;
}

bool FakeAudioHost::deliver_i16(std::vector<std::int16_t> block) {
  auto s = live();
  if (!s) return false;
  std::lock_guard cb(s->callback_lock);
  if (!s->alive || !s->callbacks.on_i16) return false;
  s->callbacks.on_i16(block);
  return true;
}

bool FakeAudioHost::raise_stream_error(const std::string& text) {
  auto s = live();
  if (!s) return false;
  std::lock_guard cb(s->callback_lock);
  if (!s->alive || !s->callbacks.on_error) return false;
  s->callbacks.on_error(text);
  // The stream stays alive but live() no longer finds it, so deliveries to it return false while
  // live_streams still counts it.
  s->playing = false;
  return true;
}

int FakeAudioHost::streams_built() const {
  std::lock_guard guard(lock_);
  return built_;
}

int FakeAudioHost::live_streams() const {
  std::lock_guard guard(lock_);
  int n = 0;
  for (const auto& w : streams_) {
    if (auto s = w.lock()) {
      std::lock_guard cb(s->callback_lock);
      // Counts streams that were never played or that ended in an error too, as long as they are
      // not destroyed.
      n += s->alive ? 1 : 0;
    }
  }
  return n;
}

int FakeAudioHost::reconnects() const {
  std::lock_guard guard(lock_);
  return reconnects_;
}

void FakeAudioHost::reconnect() {
  std::lock_guard guard(lock_);
  // Only counts the call; devices, scripted errors and streams stay as they are.
  ++reconnects_;
}

std::optional<std::string> FakeAudioHost::live_device() const {
  auto s = live();
  if (!s) return std::nullopt;
  return s->device_id;
}

// The caller must hold lock_ for as long as it uses the pointer, which leads into devices_ and
// dangles once set_devices replaces the list.
const FakeDevice* FakeAudioHost::find(const std::string& id) const {
  auto it = std::ranges::find(devices_, id, &FakeDevice::id);
  return it == devices_.end() ? nullptr : &*it;
}

Result<std::vector<InputDevice>> FakeAudioHost::input_devices() {
  std::lock_guard guard(lock_);
  std::vector<FakeDevice> listed;
  if (!queued_.empty()) {
    auto next = std::move(queued_.front());
    queued_.pop_front();
    // A failure is used up like a list: after queuing an error and then two devices, the first
    // call fails, the second lists two, and the third answers from the regular settings.
    if (!next) return fail(next.error());
    listed = std::move(*next);
  } else {
    if (enumeration_error_) return fail(*enumeration_error_);
    listed = devices_;
  }
  std::vector<InputDevice> out;
  for (const auto& d : listed) out.push_back(InputDevice{d.id});
  return out;
}

Result<std::string> FakeAudioHost::device_name(const InputDevice& device) {
  std::lock_guard guard(lock_);
  // Looks in devices_ only, so a device known just from a queued enumeration is listed but has no
  // name or configuration.
  const FakeDevice* d = find(device.id);
  if (!d) return fail("device not available");
  if (!d->name) return fail("name not readable");
  return *d->name;
}

std::optional<InputDevice> FakeAudioHost::default_input_device() {
  std::lock_guard guard(lock_);
  // A default id that matches no current device counts as having no default.
  if (!default_id_ || !find(*default_id_)) return std::nullopt;
  return InputDevice{*default_id_};
}

Result<InputConfig> FakeAudioHost::default_input_config(const InputDevice& device) {
  std::lock_guard guard(lock_);
  const FakeDevice* d = find(device.id);
  if (!d) return fail("device not available");
  return d->config;
}

Result<std::unique_ptr<InputStream>> FakeAudioHost::build_input_stream(const InputDevice& device,
                                                                       std::uint16_t, std::uint32_t,
                                                                       SampleFormat format,
                                                                       StreamCallbacks callbacks) {
  std::lock_guard guard(lock_);
  // A scripted failure returns before anything is recorded, so streams_built does not count it.
  if (build_error_) return fail(*build_error_);
  auto state = std::make_shared<StreamState>();
  state->device_id = device.id;
  state->format = format;
  state->callbacks = std::move(callbacks);
  // The list holds weak references and so keeps no stream alive; expired entries remain and are
  // skipped when locking them fails.
  streams_.push_back(state);
  ++built_;
  return std::unique_ptr<InputStream>(std::make_unique<FakeStream>(state, play_error_));
}

}  // namespace selvane
