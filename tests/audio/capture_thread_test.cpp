/*
 * Drives the real capture thread against a fake audio host and checks its replies, the stream it
 * keeps open and the lines it logs. A test configures the host, calls spawn(), sends commands over
 * the channel and delivers blocks through the fake as a device would. Commands run on the other
 * thread, so a test has to wait for a reply, usually through settle(), before it looks at the
 * host, the level or the log. The parameterized part covers the choice of device when a stream is
 * opened, including devices that vanish between two enumerations.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/capture_thread.h"
#include "audio/fake_audio_host.h"
#include "../support/log_capture.h"

namespace selvane {
namespace {

using testing::ElementsAre;
using test_support::LogCapture;

// Builds a 32-bit float input configuration; tests that don't care about the format take the mono
// 48 kHz default.
InputConfig f32(std::uint16_t channels = 1, std::uint32_t rate = 48000) {
  return {channels, rate, SampleFormat::F32};
}

// logs is declared first, so log lines are collected before the host and the thread handle exist,
// and until both members have been destroyed.
struct CaptureThreadTest : testing::Test {
  LogCapture logs;
  std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
  AudioThread audio;

  void SetUp() override {
    // The two devices differ in channels and rate, so the format in a reply shows which of them
    // was recorded.
    host->set_devices({{"a", "Desk Mic", f32(2, 48000)}, {"b", "Headset", f32(1, 16000)}});
    host->set_default("a");
  }

  // The host must be fully set up before this call, because the thread opens its stream on its own
  // as it starts. The closing settle() returns once that attempt is over, whether it succeeded or
  // not.
  void spawn(std::optional<std::string> device = std::nullopt) {
    auto spawned = spawn_audio_thread(host, std::move(device));
    ASSERT_TRUE(spawned);
    audio = *spawned;
    settle();
  }
  // Commands are served in order: once a Snapshot is answered, everything sent
  // before it has been carried out.
  SnapshotReply settle() {
    auto req = request_snapshot(*audio.tx);
    EXPECT_TRUE(req.sent);
    auto reply = req.reply.recv();
    EXPECT_TRUE(reply.has_value()) << "capture thread closed the reply";
    // A closed reply fails the test above and then yields an empty snapshot, so the caller can go
    // on without dereferencing nothing.
    return reply ? std::move(*reply) : SnapshotReply{};
  }
  void send(AudioCommand command) { ASSERT_TRUE(audio.tx->send(std::move(command))); }
  void start() {
    send(AudioCommand::Start{});
    settle();
  }
  // The received optional is dereferenced unchecked, so stop() and take_segment() need a capture
  // thread that is still running and answers.
  CaptureReply stop() { return *request_stop(*audio.tx).reply.recv(); }
  CaptureReply take_segment() { return *request_take_segment(*audio.tx).reply.recv(); }
};

TEST_F(CaptureThreadTest, StopWithoutSamplesRepliesNoAudioAndStopsCapturing) {
  spawn();
  start();
  EXPECT_EQ(stop(), fail("no audio captured (mic busy or muted?)"));
  // The stream stays open after Stop, so the block is still accepted; it just must not reach the
  // buffer.
  ASSERT_TRUE(host->deliver_f32({0.1f, 0.2f}));
  EXPECT_EQ(settle(), std::nullopt);  // not capturing any more
  EXPECT_EQ(stop(), fail("no audio captured (mic busy or muted?)"));
}

TEST_F(CaptureThreadTest, StopHandsOverTheSamplesWithTheStreamFormat) {
  spawn();
  start();
  host->deliver_f32({0.1f, 0.2f, 0.3f, 0.4f});
  host->deliver_f32({0.5f, 0.6f});
  auto got = stop();
  ASSERT_TRUE(got);
  // The blocks are joined in order of delivery and left interleaved: six samples at two channels
  // are three frames, not mixed down.
  EXPECT_EQ(got->samples, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}));
  EXPECT_EQ(got->sample_rate, 48000u);
  EXPECT_EQ(got->channels, 2);
  EXPECT_EQ(audio.input_level->load(), 0.0f);  // reset by Stop until the next block
}

TEST_F(CaptureThreadTest, TakeSegmentRepliesAndKeepsCapturing) {
  spawn();
  // TakeSegment tells two failures apart: not recording at all, and recording with an empty
  // buffer. Its second message is shorter than the one Stop gives for the same empty buffer.
  EXPECT_EQ(take_segment(), fail("not recording"));
  start();
  EXPECT_EQ(take_segment(), fail("no audio captured"));
  host->deliver_f32({0.25f, 0.5f});
  auto seg = take_segment();
  ASSERT_TRUE(seg);
  EXPECT_EQ(seg->samples, (std::vector<float>{0.25f, 0.5f}));
  host->deliver_f32({0.75f, 1.0f});
  // Taking a segment empties the buffer, so Stop hands over only what was delivered afterwards and
  // no sample appears twice.
  auto rest = stop();
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->samples, (std::vector<float>{0.75f, 1.0f}));
}

TEST_F(CaptureThreadTest, SnapshotCopiesWithoutEmptying) {
  spawn();
  EXPECT_EQ(settle(), std::nullopt);  // not capturing
  start();
  EXPECT_EQ(settle(), std::nullopt);  // capturing, empty buffer
  host->deliver_f32({0.5f, 0.5f});
  auto first = settle();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->samples.size(), 2u);
  host->deliver_f32({0.5f, 0.5f});
  auto second = settle();
  ASSERT_TRUE(second);
  // Two samples from each delivery: the first snapshot must have left its two in the buffer.
  EXPECT_EQ(second->samples.size(), 4u);
}

TEST_F(CaptureThreadTest, SecondStartEmptiesTheBuffer) {
  spawn();
  start();
  host->deliver_f32({0.5f, 0.5f});
  // A Start during a recording begins it anew; without the clearing, Stop would return four
  // samples instead of two.
  start();
  host->deliver_f32({0.25f, 0.25f});
  auto got = stop();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->samples, (std::vector<float>{0.25f, 0.25f}));
}

TEST_F(CaptureThreadTest, DeviceChangeDuringRecordingWaitsForItsEndAndKeepsTheAudio) {
  spawn();
  start();
  host->deliver_f32({0.1f, 0.2f});
  send(AudioCommand::SetDevice{"Headset"});
  settle();
  EXPECT_EQ(host->live_device(), "a");  // still recording on the old device
  // A reopening at this point would switch to 16 kHz mono in the middle of a buffer that has one
  // rate and one channel count for all its samples, which is why the change is held back.
  host->deliver_f32({0.3f, 0.4f});
  auto got = stop();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->samples, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_EQ(got->sample_rate, 48000u);
  // The Stop reply alone is not taken as proof that the held-back change has been carried out;
  // this later Snapshot is.
  settle();
  EXPECT_EQ(host->live_device(), "b");
  EXPECT_EQ(host->live_streams(), 1);
  start();
  host->deliver_f32({0.9f});
  auto next = stop();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->sample_rate, 16000u);
  EXPECT_EQ(next->channels, 1);
}

TEST_F(CaptureThreadTest, LatestDeviceChangeDuringRecordingWins) {
  spawn();
  start();
  send(AudioCommand::SetDevice{"Headset"});
  // An empty name selects the default device. It replaces the waiting "Headset" rather than
  // queueing behind it.
  send(AudioCommand::SetDevice{std::nullopt});
  host->deliver_f32({0.1f});
  ASSERT_TRUE(stop());
  settle();
  EXPECT_EQ(host->live_device(), "a");
  // One stream from spawn() and one after Stop. The second is built even though the default is the
  // device that was already open.
  EXPECT_EQ(host->streams_built(), 2);  // reopened once, on the default device
}

TEST_F(CaptureThreadTest, DeviceChangeWhileIdleReopensAtOnce) {
  spawn("Desk Mic");
  host->deliver_f32({0.5f});
  EXPECT_GT(audio.input_level->load(), 0.0f);
  send(AudioCommand::SetDevice{"Headset"});
  settle();
  EXPECT_EQ(host->live_device(), "b");
  EXPECT_EQ(host->live_streams(), 1);
  // The level of 0.5 left by the old device must not linger until the new one delivers its first
  // block.
  EXPECT_EQ(audio.input_level->load(), 0.0f);
}

TEST_F(CaptureThreadTest, SixteenBitDeviceDeliversConvertedSamples) {
  // Replaces the list from SetUp, and has to come before spawn(), which opens the stream.
  host->set_devices({{"c", "Old Mic", InputConfig{1, 8000, SampleFormat::I16}}});
  host->set_default("c");
  spawn();
  start();
  ASSERT_TRUE(host->deliver_i16({32767, -32768}));
  auto got = stop();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->samples[0], 1.0f);
  EXPECT_FLOAT_EQ(got->samples[1], -1.0000305f);
  EXPECT_EQ(got->sample_rate, 8000u);
}

TEST_F(CaptureThreadTest, StreamErrorIsLoggedAndNothingReopens) {
  spawn();
  ASSERT_TRUE(host->raise_stream_error("device unplugged"));
  settle();
  EXPECT_THAT(logs.all(), ElementsAre("[selvane] stream error: device unplugged\n"));
  // The count stays at the one stream from spawn(): an error by itself triggers no new attempt,
  // which waits for the next Start.
  EXPECT_EQ(host->streams_built(), 1);
}

TEST_F(CaptureThreadTest, StreamThatEndedInAnErrorIsOpenedAgainAtTheNextStart) {
  spawn("Headset");
  ASSERT_TRUE(host->raise_stream_error("Connection terminated"));
  settle();
  EXPECT_FALSE(host->deliver_f32({0.5f}));  // the stream is dead

  // While the sound server is still away, the start tries and the recording
  // ends as any recording without audio does.
  host->fail_build("Connection refused");
  start();
  EXPECT_EQ(stop(), fail("no audio captured (mic busy or muted?)"));
  // The failed attempt shows up only in the log; Start has no reply that could carry it.
  EXPECT_THAT(logs.all(), ElementsAre("[selvane] stream error: Connection terminated\n",
                                      "[selvane] reopening the microphone stream\n",
                                      "[selvane] mic open failed: Connection refused\n"));

  // Once it is back, the next start opens the chosen device again and records.
  host->fail_build(std::nullopt);
  start();
  EXPECT_EQ(host->live_device(), "b");
  EXPECT_EQ(host->live_streams(), 1);
  ASSERT_TRUE(host->deliver_f32({0.25f, 0.5f}));
  auto got = stop();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->samples, (std::vector<float>{0.25f, 0.5f}));
  EXPECT_EQ(got->sample_rate, 16000u);
  EXPECT_EQ(host->reconnects(), 2);  // the host was asked to reach its server before each try

  // A healthy stream is kept: starting opens nothing.
  const int built = host->streams_built();
  start();
  EXPECT_EQ(host->streams_built(), built);
  // The three lines from before plus one more "reopening" from the successful start; the last
  // start added none.
  EXPECT_EQ(logs.all().size(), 4u);
}

TEST_F(CaptureThreadTest, ThreadEndsAndDestroysTheStreamWhenTheSenderIsGone) {
  spawn();
  EXPECT_EQ(host->live_streams(), 1);
  // Drops the test's sender, which ends the thread's command loop. No reply can be awaited after
  // that, so the loop below polls for up to 500 x 10 ms = 5 seconds.
  audio.tx.reset();
  for (int i = 0; i < 500 && host->live_streams() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(host->live_streams(), 0);
}

// Opening the stream: which device is opened, or which line is logged.
struct OpenCase {
  // Also becomes the test's name, after its punctuation and spaces have been replaced.
  const char* what;
  std::vector<FakeDevice> devices;
  std::optional<std::string> default_id;
  // The device name passed to spawn(); nullopt means that none was chosen.
  std::optional<std::string> saved;
  std::optional<std::string> want_device;  // the live stream's device
  std::vector<std::string> want_logs;
  // One-shot enumeration results before the table's.
  std::vector<Result<std::vector<FakeDevice>>> queued = {};
};

class OpenStreamTest : public CaptureThreadTest, public testing::WithParamInterface<OpenCase> {};

TEST_P(OpenStreamTest, OpensTheRightDeviceOrLogsWhy) {
  const auto& c = GetParam();
  host->set_devices(c.devices);
  host->set_default(c.default_id);
  // Queued results are used up first, one for each enumeration, and the table's device list
  // answers after them. With {kTwo, only "a"} the name lookup still finds "Headset", but the
  // opening that follows no longer does.
  for (const auto& q : c.queued) host->queue_enumeration(q);
  spawn(c.saved);
  EXPECT_EQ(host->live_device(), c.want_device);
  // The whole log is compared, so the cases with an empty list also prove that falling back to the
  // default is silent.
  EXPECT_EQ(logs.all(), c.want_logs);
  if (!c.want_device) {
    // Without a stream the thread still answers.
    EXPECT_EQ(settle(), std::nullopt);
    EXPECT_EQ(take_segment(), fail("not recording"));
    // Start is accepted without a stream and does switch to recording, which is why the next reply
    // changes from "not recording" to "no audio captured".
    start();
    EXPECT_EQ(take_segment(), fail("no audio captured"));
    EXPECT_EQ(stop(), fail("no audio captured (mic busy or muted?)"));
  }
}

// Names and ids differ on purpose: devices are chosen by name, while the default and the live
// stream are given by id.
const std::vector<FakeDevice> kTwo = {{"a", "Desk Mic", f32()}, {"b", "Headset", f32()}};

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenStreamTest,
    testing::Values(
        OpenCase{"saved name opens that device", kTwo, "a", "Headset", "b", {}},
        OpenCase{"no saved name opens the default", kTwo, "b", std::nullopt, "b", {}},
        OpenCase{"unknown saved name opens the default", kTwo, "a", "Gone Mic", "a", {}},
        OpenCase{"name compared case-sensitively", kTwo, "a", "headset", "a", {}},
        OpenCase{"empty saved name opens the default", kTwo, "a", "", "a", {}},
        OpenCase{"empty saved name matches an empty device name",
                 {{"a", "Desk Mic", f32()}, {"e", "", f32()}}, "a", "", "e", {}},
        OpenCase{"first of two devices with the same name",
                 {{"a", "Mic", f32()}, {"b", "Mic", f32()}}, "b", "Mic", "a", {}},
        OpenCase{"no default and no saved name", kTwo, std::nullopt, std::nullopt, std::nullopt,
                 {"[selvane] mic open failed: no default input device\n"}},
        OpenCase{"listed but gone again falls back to the default", kTwo, "a", "Headset", "a", {},
                 {kTwo, std::vector<FakeDevice>{{"a", "Desk Mic", f32()}}}},
        OpenCase{"listed but gone again without a default", kTwo, std::nullopt, "Headset", std::nullopt,
                 {"[selvane] mic open failed: no input device\n"},
                 {kTwo, std::vector<FakeDevice>{{"a", "Desk Mic", f32()}}}},
        OpenCase{"second enumeration fails", kTwo, "a", "Headset", std::nullopt,
                 {"[selvane] mic open failed: host gone\n"},
                 {kTwo, fail("host gone")}},
        OpenCase{"failing enumeration falls back to the default", kTwo, "b", "Desk Mic", "b", {},
                 {fail("host gone")}},
        OpenCase{"32-bit integer format", {{"a", "Desk Mic", InputConfig{1, 48000, SampleFormat::I32}}}, "a",
                 std::nullopt, std::nullopt,
                 {"[selvane] mic open failed: unsupported sample format: i32\n"}},
        OpenCase{"64-bit float format", {{"a", "Desk Mic", InputConfig{1, 48000, SampleFormat::F64}}}, "a",
                 std::nullopt, std::nullopt,
                 {"[selvane] mic open failed: unsupported sample format: f64\n"}},
        OpenCase{"configuration unreadable", {{"a", "Desk Mic", fail("busy")}}, "a", std::nullopt,
                 std::nullopt, {"[selvane] mic open failed: default_input_config: busy\n"}},
        OpenCase{"unreadable name is skipped", {{"a", std::nullopt, f32()}, {"b", "Headset", f32()}}, "a",
                 "Headset", "b", {}}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores here, so "32-bit integer format"
      // becomes "32_bit_integer_format". Names must also be unique, so two cases may not differ in
      // punctuation alone.
      std::string name = info.param.what;
      for (char& ch : name) {
        // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST_F(CaptureThreadTest, StreamThatCannotBeBuiltIsLogged) {
  host->fail_build("server refused");
  spawn();
  EXPECT_THAT(logs.all(), ElementsAre("[selvane] mic open failed: server refused\n"));
  EXPECT_EQ(host->live_streams(), 0);
}

TEST_F(CaptureThreadTest, StreamThatDoesNotPlayIsKept) {
  host->fail_play("suspended");
  spawn();
  EXPECT_THAT(logs.all(), ElementsAre("[selvane] mic play failed: suspended\n"));
  // Unlike a failed build, a failed play does not discard the stream that was built.
  EXPECT_EQ(host->live_streams(), 1);
  start();
  EXPECT_FALSE(host->deliver_f32({0.5f}));  // nothing arrives from a stream that never started
  EXPECT_EQ(stop(), fail("no audio captured (mic busy or muted?)"));
}

}  // namespace
}  // namespace selvane
