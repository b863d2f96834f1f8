/*
 * Runs the PulseAudio host and the capture thread against a private sound server, with pipe
 * sources as microphones. Samples written into a source's FIFO pass through the server and the
 * host's stream into the capture buffer, and are compared with what was written. The server and
 * the capture thread work on their own time, so tests wait either for a Snapshot reply, which
 * shows that earlier commands were served, or for a condition polled by eventually(). The cases
 * include sources that come and go, a server that is killed and started again, and no server at
 * all.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "audio/capture_thread.h"
#include "audio/device_list.h"
#include "audio/pulse/pulse_audio_host.h"
#include "audio/resample.h"
#include "audio/set_input_device.h"
#include "core/app_state.h"
#include "../support/log_capture.h"
#include "private_pulse.h"
#include "speech_fixture.h"

namespace selvane {
namespace {

using namespace std::chrono_literals;
using testing_support::PrivatePulse;

// Tries pred at least once and then every 10 ms until it holds or the limit has passed. Since pred
// runs repeatedly, it may do a step of work each time, as feed_fifo relies on.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5000ms) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

struct PulseTest : testing::Test {
  // Declared before host so that PULSE_SERVER is set when the host is created, and so that the
  // fixture releases its host before the server is stopped. The default is the second source,
  // which tells "default" apart from "first in the list".
  PrivatePulse server{{{"mic_a", "Test Mic", 16000, 1}, {"mic_b", "Second Mic", 48000, 2}}, "mic_b"};
  std::shared_ptr<PulseAudioHost> host;

  void SetUp() override {
    ASSERT_TRUE(server.running());
    host = PulseAudioHost::create();
  }
};

TEST_F(PulseTest, OffersInputSourcesInServerOrderWithoutMonitors) {
  EXPECT_THAT(list_audio_devices(*host), testing::ElementsAre("Test Mic", "Second Mic"));
  auto fallback = host->default_input_device();
  ASSERT_TRUE(fallback);
  EXPECT_EQ(host->device_name(*fallback), "Second Mic");
  auto config = host->default_input_config(*fallback);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->channels, 2);
  EXPECT_EQ(config->sample_rate, 48000u);
  // The pipe itself carries 16-bit samples; the host still asks for floats and leaves the
  // conversion to the server.
  EXPECT_EQ(config->format, SampleFormat::F32);
}

TEST_F(PulseTest, DeviceListFollowsTheServer) {
  ASSERT_TRUE(server.pactl({"load-module", "module-pipe-source",
                            "source_name=late file=" + server.fifo("late").string() +
                                " source_properties=device.description=Late"}));
  EXPECT_TRUE(eventually([&] { return list_audio_devices(*host).size() == 3; }));
  EXPECT_EQ(list_audio_devices(*host).back(), "Late");
  // Unloading by module name removes every instance: the two sources from the fixture and "Late".
  // The null sink's monitor remains, so an empty list also shows that monitors are left out.
  ASSERT_TRUE(server.pactl({"unload-module", "module-pipe-source"}));  // all three go
  EXPECT_TRUE(eventually([&] { return list_audio_devices(*host).empty(); }));
  EXPECT_EQ(host->default_input_device(), std::nullopt);
}

// Speech in the pipe's format: 16-bit mono at 16 kHz.
std::vector<std::int16_t> speech_pcm() {
  auto said = testing_support::speak("Selvane records what the pipe gives it.");
  // An empty result makes the caller's size check fail, so missing speech is not mistaken for a
  // silent recording.
  if (!said) return {};
  auto mono = to_mono_16k(*said);
  std::vector<std::int16_t> pcm(mono.size());
  for (std::size_t i = 0; i < mono.size(); ++i) {
    // A sample of 1.0 becomes 32767; the clamp keeps anything louder from wrapping around in the
    // cast. The limits are long because lround returns long and std::clamp needs a single type.
    pcm[i] = static_cast<std::int16_t>(std::clamp(std::lround(mono[i] * 32767.0f), -32768L, 32767L));
  }
  return pcm;
}

TEST_F(PulseTest, RecordsSpeechFromTheChosenSource) {
  test_support::LogCapture logs;
  auto pcm = speech_pcm();
  // More than one second at 16 kHz, enough for the level to be read many times.
  ASSERT_GT(pcm.size(), 16000u);

  auto spawned = spawn_audio_thread(host, std::nullopt);  // opens the default, "Second Mic"
  ASSERT_TRUE(spawned);
  AppState state(spawned->tx, "/nonexistent", spawned->input_level, Settings::defaults());
  // The saver reports success without writing, as only the command to the capture thread matters
  // here.
  ASSERT_TRUE(set_input_device(state, "Test Mic", [](const Settings&) -> Result<> { return {}; }));
  state.audio_tx->send(AudioCommand::Start{});
  ASSERT_TRUE(request_snapshot(*state.audio_tx).reply.recv());  // Start has been served

  // Feed the pipe at about real time so the level can be watched.
  int fd = ::open(server.fifo("mic_a").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    const std::size_t chunk = 1600;  // 100 ms
    for (std::size_t at = 0; at < pcm.size(); at += chunk) {
      std::size_t n = std::min(chunk, pcm.size() - at);
      const char* p = reinterpret_cast<const char*>(pcm.data() + at);
      // Counted in bytes, two per sample. A write to a pipe may take only part of them, so the
      // loop goes on from where the last one ended.
      std::size_t left = n * 2;
      while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w <= 0) break;
        p += w;
        left -= static_cast<std::size_t>(w);
      }
      std::this_thread::sleep_for(100ms);
    }
    writing = false;
  });
  float loudest = 0.0f;
  while (writing) {
    // The level shows only the latest block, so the peak has to be gathered while the writer is
    // still feeding.
    loudest = std::max(loudest, state.input_level->load());
    std::this_thread::sleep_for(5ms);
  }
  writer.join();
  ::close(fd);

  // The last samples may still be on their way through the server when the writer ends. Stopping
  // now would cut them off, so wait until a snapshot holds them all.
  ASSERT_TRUE(eventually([&] {
    auto snap = request_snapshot(*state.audio_tx).reply.recv();
    return snap && *snap && (*snap)->samples.size() >= pcm.size();
  }));
  auto got = request_stop(*state.audio_tx).reply.recv();
  ASSERT_TRUE(got && *got) << (got ? got->error() : "closed");
  const CapturedAudio& audio = **got;
  EXPECT_EQ(audio.sample_rate, 16000u);
  EXPECT_EQ(audio.channels, 1);
  ASSERT_GE(audio.samples.size(), pcm.size());
  // The server hands the samples over unchanged, as floats.
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    // The server divides by 32768, unlike the 16-bit callback with its 32767: 16384 has to arrive
    // as 0.5, not 0.50001526, and the tolerance is tight enough to tell.
    ASSERT_NEAR(audio.samples[i], pcm[i] / 32768.0f, 1e-6f) << "sample " << i;
  }
  EXPECT_GT(loudest, 0.02f);  // speech, not silence
  EXPECT_LT(loudest, 1.0f);
  EXPECT_EQ(state.input_level->load(), 0.0f);  // Stop reset it; nothing arrived since
  EXPECT_THAT(logs.all(), testing::IsEmpty());
}

TEST_F(PulseTest, RemovedSourceReportsAStreamError) {
  test_support::LogCapture logs;
  ASSERT_TRUE(server.pactl({"load-module", "module-pipe-source",
                            "source_name=late file=" + server.fifo("late").string() +
                                " source_properties=device.description=Late"}));
  ASSERT_TRUE(eventually([&] { return list_audio_devices(*host).size() == 3; }));
  auto spawned = spawn_audio_thread(host, "Late");
  ASSERT_TRUE(spawned);
  ASSERT_TRUE(request_snapshot(*spawned->tx).reply.recv());  // the stream is open
  ASSERT_TRUE(server.pactl({"unload-module", "module-pipe-source"}));
  // The error comes from the server at a moment of its own, so no command reply can mark its
  // arrival.
  EXPECT_TRUE(eventually([&] { return !logs.all().empty(); }));
  auto lines = logs.all();
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines[0], testing::StartsWith("[selvane] stream error: "));
}

// Writes 16-bit PCM into a pipe source's FIFO once the server reads it.
bool feed_fifo(const std::filesystem::path& fifo, const std::vector<std::int16_t>& pcm) {
  int fd = -1;
  // Without a reader (the server still starting) the open fails at once.
  if (!eventually([&] { return (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 30000ms)) return false;
  const char* p = reinterpret_cast<const char*>(pcm.data());
  std::size_t left = pcm.size() * 2;
  bool ok = eventually([&] {
    // The descriptor is non-blocking, so a full pipe gives -1 at once. That is no failure here:
    // eventually() tries again 10 ms later, when the server may have read some.
    ssize_t w = ::write(fd, p, left);
    if (w > 0) {
      p += w;
      left -= static_cast<std::size_t>(w);
    }
    return left == 0;
  }, 30000ms);
  ::close(fd);
  return ok;
}

// One recording on the mic_a pipe: Start, feed, wait for the samples, Stop.
CaptureReply record(AudioSender& tx, const std::filesystem::path& fifo, const std::vector<std::int16_t>& pcm) {
  tx.send(AudioCommand::Start{});
  if (!request_snapshot(tx).reply.recv()) return fail("capture thread gone");  // Start has been served
  if (!feed_fifo(fifo, pcm)) return fail("the pipe took no samples");
  // The outcome is ignored on purpose of the flow below: after a timeout Stop still hands over
  // what did arrive, and the callers check its size.
  eventually([&] {
    auto snap = request_snapshot(tx).reply.recv();
    return snap && *snap && (*snap)->samples.size() >= pcm.size();
  }, 20000ms);
  auto got = request_stop(tx).reply.recv();
  if (!got) return fail("capture thread gone");
  return std::move(*got);
}

TEST_F(PulseTest, RecordsAgainOnceTheSoundServerIsBackAfterACrash) {
  test_support::LogCapture logs;
  std::vector<std::int16_t> tone(8000);
  // A square wave with a period of 40 samples, 400 Hz at 16 kHz; 8000 samples last half a second.
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>(i % 40 < 20 ? 8000 : -8000);

  auto spawned = spawn_audio_thread(host, "Test Mic");
  ASSERT_TRUE(spawned);
  AudioSender& tx = *spawned->tx;
  auto before = record(tx, server.fifo("mic_a"), tone);
  ASSERT_TRUE(before) << before.error();
  EXPECT_GE(before->samples.size(), tone.size());

  server.kill_server();
  // The stream has to be known as dead before the next Start, because a Start keeps a stream that
  // has reported no error.
  ASSERT_TRUE(eventually([&] { return !logs.all().empty(); }));
  EXPECT_THAT(logs.all()[0], testing::StartsWith("[selvane] stream error: "));

  // The new server is used at the next start, without waiting for the
  // host's own periodic reconnection and without choosing the device again.
  server.start_again();
  ASSERT_TRUE(server.running());
  // The restart removed the old FIFO and the new server makes its own at the same path, so
  // feed_fifo may have to wait for it.
  auto after = record(tx, server.fifo("mic_a"), tone);
  ASSERT_TRUE(after) << after.error() << "\n" << testing::PrintToString(logs.all());
  EXPECT_GE(after->samples.size(), tone.size());
  EXPECT_EQ(after->sample_rate, 16000u);
  EXPECT_TRUE(logs.has("reopening the microphone stream")) << testing::PrintToString(logs.all());
}

TEST(PulseWithoutServer, ListIsEmptyAndTheMicCannotOpen) {
  test_support::LogCapture logs;
  setenv("PULSE_SERVER", "unix:/nonexistent/selvane/native", 1);
  auto host = PulseAudioHost::create();
  EXPECT_TRUE(list_audio_devices(*host).empty());
  auto spawned = spawn_audio_thread(host, "Test Mic");
  ASSERT_TRUE(spawned);
  // The reply also shows that the opening attempt is over, so the log can be compared right after
  // it.
  auto reply = request_stop(*spawned->tx).reply.recv();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, fail("no audio captured (mic busy or muted?)"));
  // The chosen name cannot be found in an empty list, so the attempt falls back to the default and
  // the message is about that.
  EXPECT_THAT(logs.all(), testing::ElementsAre("[selvane] mic open failed: no default input device\n"));
  unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace selvane
