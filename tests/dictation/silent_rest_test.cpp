// What is left at the stop of a recording after the person fell silent:
// once the recording's speech went to the engine (a segment closed in
// toggle mode, a flush in continuous mode), a rest with no speech frame is
// not sent, since a cloud engine given silence makes up words.
#include <gtest/gtest.h>

#include "dictation/recording_control.h"
#include "dictation/recording_worker.h"
#include "dictation_rig.h"

namespace selvane::dictation {
namespace {

using namespace testing;
using std::chrono::milliseconds;
using Ticks = std::vector<std::vector<float>>;

// 28 frames: one tick's worth of audio.
const std::vector<float> kSpeechTick = frames(28, kSpeech);
const std::vector<float> kQuietTick = frames(28, kQuiet);
// Enough buffered and a long enough pause to close a toggle-mode segment.
const std::vector<float> kPhraseThenPause = concat({frames(150, kSpeech), frames(44, kQuiet)});

// The stand-in cloud service: the first upload is what was said, every
// later one is answered with other words, as a service given silence does.
void answer_first_upload_only(Rig& rig) {
  rig.decode = [uploads = 0](std::span<const float>) mutable -> Result<std::string> {
    return std::string(uploads++ == 0 ? "spoken text" : "stray words");
  };
}

// One recording with the cloud engine: a block fed at each of the worker's
// ticks and the person's stop at the last one; then the recording's jobs
// run here, in the order they were started.
void dictate(Rig& rig, const std::string& mode, const Ticks& per_tick) {
  rig.set_mode(mode);
  rig.state.is_recording = true;
  rig.capture.tx->send(AudioCommand::Start{});
  rig.capture.sync();
  std::size_t tick = 0;
  rig.on_sleep = [&](milliseconds) {
    rig.capture.sync();  // a flush's TakeSegment takes only what came before it
    if (tick < per_tick.size()) rig.capture.feed(per_tick[tick]);
    if (++tick == per_tick.size()) stop_and_transcribe(rig.app);
  };
  run_recording_worker(rig.app, rig.sv.paste_order.begin_recording());
  rig.on_sleep = nullptr;
  for (auto& job : rig.take_spawned()) job();
}

Ticks operator+(Ticks a, const Ticks& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Ticks repeat(const std::vector<float>& block, std::size_t times) { return Ticks(times, block); }

struct RestCase {
  std::string name;
  std::string mode;
  Ticks ticks;
  std::size_t uploads;
  std::vector<std::string> pasted;
};

TEST(SilentRestTest, ARestWithoutSpeechAfterTheRecordingsSpeechWasTakenIsNotSent) {
  const std::vector<RestCase> cases = {
      // A segment closes at the pause; the person stops 1.6 s later.
      {"toggle, silent rest after a segment", "toggle", Ticks{kPhraseThenPause, frames(100, kQuiet)}, 1,
       {"Spoken text"}},
      {"toggle, spoken rest after a segment", "toggle",
       Ticks{kPhraseThenPause, concat({frames(50, kSpeech), frames(50, kQuiet)})}, 2, {"Spoken text stray words"}},
      // The flush comes 2.2 s into the pause (the default 2 s); the person
      // stops 1.3 s after it.
      {"continuous, silent last piece after a flush", "continuous",
       repeat(kSpeechTick, 1) + repeat(kQuietTick, 5) + repeat(kQuietTick, 3), 1, {"Spoken text"}},
      {"continuous, spoken last piece after a flush", "continuous",
       repeat(kSpeechTick, 1) + repeat(kQuietTick, 5) + repeat(kSpeechTick, 1) + repeat(kQuietTick, 1), 2,
       {"Spoken text", " Stray words"}},
      // The detector may miss quiet speech: a recording in which it heard
      // nothing at all is still sent whole.
      {"toggle, no speech frame at all", "toggle", repeat(kQuietTick, 4), 1, {"Spoken text"}},
      {"continuous, no speech frame at all", "continuous", repeat(kQuietTick, 4), 1, {"Spoken text"}},
      {"push to talk, no speech frame at all", "push_to_talk", repeat(kQuietTick, 4), 1, {"Spoken text"}},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.load_engine(true);
    answer_first_upload_only(rig);
    dictate(rig, c.mode, c.ticks);
    EXPECT_EQ(rig.calls.size(), c.uploads) << c.name;
    EXPECT_EQ(rig.paster.pasted(), c.pasted) << c.name;
    EXPECT_FALSE(rig.state.busy) << c.name;
  }
}

TEST(SilentRestTest, TheNextRecordingIsSentWholeAgain) {
  Rig rig;
  rig.load_engine(true);
  answer_first_upload_only(rig);
  dictate(rig, "toggle", Ticks{kPhraseThenPause, frames(100, kQuiet)});
  ASSERT_EQ(rig.calls.size(), 1u);
  // A recording that begins afresh, in which the detector hears nothing.
  dictate(rig, "toggle", repeat(kQuietTick, 4));
  ASSERT_EQ(rig.calls.size(), 2u);
  EXPECT_EQ(rig.calls[1].samples, 4u * 28 * 256);
  EXPECT_EQ(rig.paster.pasted(), (std::vector<std::string>{"Spoken text", "Stray words"}));
}

}  // namespace
}  // namespace selvane::dictation
