/*
 * Tests how a recording starts and stops, the transcription job that a stop spawns, and the level
 * meter. A start drops old segments, sends its events and spawns a worker and a meter; a stop sets
 * busy and spawns the job that clears it. Spawned tasks wait in the rig until a test runs or
 * discards them. The loops sleep through the rig, so on_sleep is where a test moves time on and
 * clears is_recording to end them. What begin_recording returns ties a worker or meter to its own
 * recording.
 */
#include "dictation/recording_control.h"

#include <gtest/gtest.h>

#include <cmath>

#include "dictation_rig.h"

namespace selvane::dictation {
namespace {

using namespace testing;

class RecordingControlTest : public ::testing::Test {
 protected:
  void SetUp() override { rig.load_engine(); }
  Rig rig;
  AppState& st = rig.state;
};

TEST_F(RecordingControlTest, StartSendsStartAndItsEventsInOrder) {
  {
    std::lock_guard lock(st.closed_segments_lock);
    // A segment of an earlier recording, which must not end up in the text of the new one.
    st.closed_segments = {"left over"};
  }
  start_recording(rig.app);
  EXPECT_TRUE(st.is_recording);
  EXPECT_TRUE(st.closed_segments.empty());
  using E = RecordingEventSink::Emitted;
  EXPECT_EQ(rig.events.events(), (std::vector<E>{{"selvane://state", state_json("recording", "listening…")},
                                                 {"selvane://mode", "\"listening\""},
                                                 {"selvane://partial", "\"Listening…\""}}));
  EXPECT_TRUE(rig.logs.has("unmute -> recording start"));
  EXPECT_EQ(rig.spawned_count(), 2u);
  rig.capture.sync();
  EXPECT_EQ(rig.capture.commands(), (std::vector<std::string>{"Start"}));
}

// The mode and partial events are sent only if the bar window exists; the state event goes out
// regardless.
TEST_F(RecordingControlTest, WithoutABarWindowOnlyTheStateGoesOut) {
  rig.events.remove_window("bar");
  start_recording(rig.app);
  EXPECT_EQ(rig.events.size(), 1u);
  EXPECT_EQ(rig.events.count(event::kState), 1u);
}

// A sink that notes the flags whenever an event goes out.
class FlagWatcher : public EventSink {
 public:
  explicit FlagWatcher(AppState& st) : st_(st) {}
  void emit_all(std::string_view event, std::string payload) override {
    // The flags are read during the emit, so each entry shows what a listener would find at that
    // moment.
    seen.push_back(std::string(event) + " " + payload + (st_.busy ? " busy" : "") +
                   (st_.is_recording ? " recording" : ""));
  }
  // Says yes to every window, so that the mode event, which depends on the bar, is seen as well.
  bool window_exists(std::string_view) override { return true; }
  std::vector<std::string> seen;

 private:
  AppState& st_;
};

TEST_F(RecordingControlTest, StopMarksBusyBeforeTheRecordingEndsAndStartsOneJob) {
  start_recording(rig.app);
  (void)rig.take_spawned();
  FlagWatcher watcher(st);
  // Put in place after the start, so that only the events of the stop are noted.
  rig.app.events = &watcher;
  stop_and_transcribe(rig.app);
  stop_and_transcribe(rig.app);  // a second stop finds nothing to stop
  // By the first event busy is already on and the recording off. With busy set first there is no
  // moment in which both are off and a dictation key press could start another recording.
  EXPECT_EQ(watcher.seen, (std::vector<std::string>{"selvane://mode \"muted\" busy",
                                                   "selvane://state " + state_json("transcribing", "") + " busy"}));
  EXPECT_TRUE(rig.logs.has("stop -> transcribe"));
  EXPECT_EQ(rig.spawned_count(), 1u);
  rig.capture.sync();
  EXPECT_EQ(rig.capture.commands(), (std::vector<std::string>{"Start", "Stop"}));
}

// Both threads may find the recording running, but only one may end it: two jobs would show up as
// four spawned tasks instead of three.
TEST_F(RecordingControlTest, RacingStopsStartExactlyOneJob) {
  for (int round = 0; round < 50; ++round) {
    start_recording(rig.app);
    std::thread other([&] { stop_and_transcribe(rig.app); });
    stop_and_transcribe(rig.app);
    other.join();
    auto spawned = rig.take_spawned();
    ASSERT_EQ(spawned.size(), 3u) << round;  // worker, level meter, one job
    EXPECT_TRUE(st.busy);
    // The job is last in the list because the start had queued its worker and meter before either
    // stop ran.
    spawned.back()();
    EXPECT_FALSE(st.busy);
  }
  EXPECT_EQ(rig.events.count(event::kState), 50u * 3);  // recording, transcribing, the job's outcome
}

// A quick stop and start again, within one worker tick: the first
// recording's worker wakes to a recording that is not its own and ends
// without touching it, so the new recording has one worker.
TEST_F(RecordingControlTest, AWorkerEndsWhenItsRecordingWasFollowedByAnother) {
  start_recording(rig.app);
  auto first = rig.take_spawned();  // worker, level meter
  stop_and_transcribe(rig.app);
  rig.run_last_spawned();  // the job: nothing captured
  ASSERT_FALSE(st.busy);
  start_recording(rig.app);
  (void)rig.take_spawned();
  // Gives a worker something to take: one that failed to see that its recording is over would send
  // commands for this speech.
  rig.capture.feed(frames(300, kSpeech));
  rig.capture.sync();
  const auto before = rig.capture.commands().size();
  int ticks = 0;
  // A way out for the test: if the worker does not end by itself, the recording is ended after a
  // few ticks and the checks below fail instead of the loop running on.
  rig.on_sleep = [&](std::chrono::milliseconds) {
    if (++ticks > 3) st.is_recording = false;
  };
  first.front()();  // the first recording's worker
  rig.on_sleep = nullptr;
  rig.capture.sync();
  EXPECT_EQ(rig.capture.commands().size(), before);  // no Snapshot, no TakeSegment
  EXPECT_TRUE(rig.calls.empty());
}

TEST_F(RecordingControlTest, ALevelMeterEndsWhenItsRecordingWasFollowedByAnother) {
  // The second call begins a newer recording, so the meter started with the first value is out of
  // date although is_recording is true.
  const auto first = services(rig.app).paste_order.begin_recording();
  (void)services(rig.app).paste_order.begin_recording();
  st.is_recording = true;
  int ticks = 0;
  rig.on_sleep = [&](std::chrono::milliseconds) {
    if (++ticks > 3) st.is_recording = false;
  };
  run_level_meter(rig.app, first);
  // The meter sleeps before it checks, so one tick passes and no level is sent.
  EXPECT_EQ(ticks, 1);
  EXPECT_TRUE(rig.events.payloads(event::kLevel).empty());
}

// Without a recording a stop leaves no trace at all: no event, task, busy flag or log line.
TEST_F(RecordingControlTest, StopWhileNotRecordingDoesNothing) {
  stop_and_transcribe(rig.app);
  EXPECT_EQ(rig.events.size(), 0u);
  EXPECT_EQ(rig.spawned_count(), 0u);
  EXPECT_FALSE(st.busy);
  EXPECT_TRUE(rig.logs.all().empty());
}

TEST_F(RecordingControlTest, AStopAfterTheCaptureThreadWentAwayStillReportsAndItsJobFails) {
  start_recording(rig.app);
  (void)rig.take_spawned();
  // With nobody left to answer the Stop, the stop still reports transcribing and spawns its job.
  // The job then finds the reply channel closed, turns that into the error state and still clears
  // busy.
  rig.capture.stop_serving();
  stop_and_transcribe(rig.app);
  rig.run_last_spawned();
  auto states = rig.states();
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[states.size() - 2], state_json("transcribing", ""));
  EXPECT_EQ(states.back(), state_json("error", "receiving on a closed channel"));
  EXPECT_FALSE(st.busy);
}

TEST_F(RecordingControlTest, AFlushJobLeavesBusyAlone) {
  auto [tx, rx] = make_reply_channel<CaptureReply>();
  // The false makes this a job that neither sets busy when spawned nor clears it at the end. Busy
  // is set by hand in between, and has to outlast the job even though the job fails.
  spawn_transcription_job(rig.app, std::move(rx), false, rig.sv.paste_order.take(rig.sv.paste_order.begin_recording()));
  EXPECT_FALSE(st.busy);
  st.busy = true;
  tx.send(fail("no audio captured"));
  rig.run_last_spawned();
  EXPECT_TRUE(st.busy);
}

TEST(BarLevelTest, ScalesByFiftyAndCapsAtOne) {
  struct Case {
    float in, out;
  } cases[] = {{0.0f, 0.0f}, {0.01f, 0.5f}, {0.02f, 1.0f}, {0.5f, 1.0f}, {NAN, 1.0f}};
  for (auto c : cases) EXPECT_FLOAT_EQ(bar_level(c.in), c.out) << c.in;
}

TEST_F(RecordingControlTest, LevelMeterSendsEveryTickUntilTheRecordingEnds) {
  const auto recording = services(rig.app).paste_order.begin_recording();
  st.is_recording = true;
  int ticks = 0;
  rig.on_sleep = [&](std::chrono::milliseconds) {
    // Levels of 0.004, 0.008 and 0.012 times 50 give the 0.2, 0.4 and 0.6 expected below. The
    // fourth tick ends the recording during the sleep, so there are four sleeps but three events.
    st.input_level->store(0.004f * static_cast<float>(++ticks));
    if (ticks == 4) st.is_recording = false;
  };
  run_level_meter(rig.app, recording);
  EXPECT_EQ(rig.sleeps, (std::vector<std::chrono::milliseconds>(4, kLevelPeriod)));
  EXPECT_EQ(rig.events.payloads(event::kLevel), (std::vector<std::string>{"0.2", "0.4", "0.6"}));
}

TEST_F(RecordingControlTest, LevelMeterWithoutABarSendsNothing) {
  rig.events.remove_window("bar");
  const auto recording = services(rig.app).paste_order.begin_recording();
  st.is_recording = true;
  int ticks = 0;
  rig.on_sleep = [&](std::chrono::milliseconds) {
    if (++ticks == 3) st.is_recording = false;
  };
  // A missing bar does not end the meter: it ticks until the recording is over and leaves out the
  // sending.
  run_level_meter(rig.app, recording);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(rig.events.size(), 0u);
}

}  // namespace
}  // namespace selvane::dictation
