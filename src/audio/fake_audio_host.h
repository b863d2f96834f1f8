#pragma once
// An in-memory AudioHost for tests: a scripted device table, scripted
// failures, and streams that tests feed by hand. Thread-safe; the deliver_*
// calls run the live stream's callback on the calling thread (standing in
// for the host's own thread), never after that stream is destroyed.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_host.h"

namespace selvane {

struct FakeDevice {
  std::string id;
  std::optional<std::string> name;  // none: reading the name fails
  Result<InputConfig> config = InputConfig{};
};

class FakeAudioHost : public AudioHost {
 public:
  // Setup.
  void set_devices(std::vector<FakeDevice> devices);
  void set_default(std::optional<std::string> id);
  // Every enumeration fails with this text (none: enumerations succeed).
  void fail_enumeration(std::optional<std::string> text);
  // One-shot results consumed by the next enumerations, before the table.
  void queue_enumeration(Result<std::vector<FakeDevice>> result);
  void fail_build(std::optional<std::string> text);
  void fail_play(std::optional<std::string> text);

  // Feeding the live (played) stream; false when there is none.
  bool deliver_f32(std::vector<float> block);
  bool deliver_i16(std::vector<std::int16_t> block);
  // The live stream reports the error and delivers nothing any more.
  bool raise_stream_error(const std::string& text);

  // Observation.
  int streams_built() const;
  int live_streams() const;
  std::optional<std::string> live_device() const;  // id of the live stream's device
  int reconnects() const;

  // AudioHost.
  Result<std::vector<InputDevice>> input_devices() override;
  Result<std::string> device_name(const InputDevice& device) override;
  std::optional<InputDevice> default_input_device() override;
  Result<InputConfig> default_input_config(const InputDevice& device) override;
  void reconnect() override;
  Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device, std::uint16_t channels,
                                                          std::uint32_t sample_rate, SampleFormat format,
                                                          StreamCallbacks callbacks) override;

  struct StreamState;

 private:
  const FakeDevice* find(const std::string& id) const;  // lock held
  std::shared_ptr<StreamState> live() const;

  mutable std::mutex lock_;
  std::vector<FakeDevice> devices_;
  std::optional<std::string> default_id_;
  std::optional<std::string> enumeration_error_;
  std::deque<Result<std::vector<FakeDevice>>> queued_;
  std::optional<std::string> build_error_;
  std::optional<std::string> play_error_;
  int built_ = 0;
  int reconnects_ = 0;
  std::vector<std::weak_ptr<StreamState>> streams_;
};

}  // namespace selvane
