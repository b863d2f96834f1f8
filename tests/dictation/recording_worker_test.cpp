/*
 * Drives the recording worker loop on the test's own thread, with the rig's sleep hook as its
 * clock: whenever the worker sleeps, the hook can feed audio or clear is_recording, so the number
 * of sleeps tells how many ticks the loop ran. The tests then read the capture commands, logs,
 * events and spawned jobs to see whether the worker stopped, closed a segment, flushed or made a
 * caption. Jobs spawned during a run are held by the rig until a test runs them, so their pastes
 * show up only afterwards.
 */
#include "dictation/recording_worker.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "dictation/recording_control.h"
#include "dictation_rig.h"

namespace selvane::dictation {
namespace {

using namespace testing;
using std::chrono::milliseconds;

// Runs one recording from start to end on the calling thread. N blocks give at most N + 1 sleeps:
// one per block and a last one that clears is_recording, fewer if the worker ends by itself.
class WorkerRun {
 public:
  explicit WorkerRun(Rig& rig) : rig_(rig) {}

  // Feeds one block per tick, then ends the recording; runs the worker here.
  void run(std::vector<std::vector<float>> per_tick) {
    rig_.state.is_recording = true;
    rig_.capture.tx->send(AudioCommand::Start{});
    // Waits until Start has been served, so that the first block cannot reach the capture before
    // the recording has begun.
    rig_.capture.sync();
    std::size_t tick = 0;
    rig_.on_sleep = [&, per_tick](milliseconds) {
      if (tick < per_tick.size())
        rig_.capture.feed(per_tick[tick]);
      else
        rig_.state.is_recording = false;
      ++tick;
    };
    run_recording_worker(rig_.app, rig_.sv.paste_order.begin_recording());
    // The hook refers to the local tick counter, so it must not outlive this call: a spawned job
    // run later may sleep through the rig as well.
    rig_.on_sleep = nullptr;
  }

 private:
  Rig& rig_;
};

using Ticks = std::vector<std::vector<float>>;

std::vector<std::vector<float>> repeat(std::vector<float> block, int times) {
  return std::vector<std::vector<float>>(times, block);
}
std::vector<std::vector<float>> operator+(std::vector<std::vector<float>> a, std::vector<std::vector<float>> b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A toggle segment and a continuous flush both take their audio with this command, so the count
// covers either kind.
std::size_t take_segments(Rig& rig) {
  auto c = rig.capture.commands();
  return static_cast<std::size_t>(std::count(c.begin(), c.end(), "TakeSegment"));
}

void set_auto_stop(Rig& rig, float secs) {
  std::lock_guard lock(rig.state.settings_lock);
  rig.state.settings.auto_stop_silence_secs = secs;
}

// 28 frames: one tick's worth of audio, a whole number of frames.
const std::vector<float> kSpeechTick = frames(28, kSpeech);
// Each tick is 7168 samples, 0.448 s at 16 kHz. Four quiet ticks make a pause of 1.79 s and five
// make 2.24 s, so the default limit of 2 s is first passed at the fifth, which the logs round to
// 2.2s.
const std::vector<float> kQuietTick = frames(28, kQuiet);

// One speech tick and five quiet ones reach the limit, so the last three blocks are never fed. By
// then 6 * 7168 = 43008 samples are buffered, short of the 48000 a segment needs, which keeps
// segment closing out of this test.
TEST(RecordingWorkerTest, ToggleStopsAfterTheConfiguredSilenceOnceSpeechWasHeard) {
  Rig rig;
  rig.load_engine();
  WorkerRun(rig).run(repeat(kSpeechTick, 1) + repeat(kQuietTick, 8));
  EXPECT_TRUE(rig.logs.has("auto-stop after 2.2s silence"));
  EXPECT_EQ(rig.sleeps.size(), 6u);  // ended at the sixth tick
  EXPECT_FALSE(rig.state.is_recording);
  EXPECT_TRUE(rig.state.busy);
  EXPECT_EQ(rig.spawned_count(), 1u);
  EXPECT_EQ(take_segments(rig), 0u);  // never 48000 samples buffered
}

// Twelve quiet ticks are 5.4 s, far past the limit, yet the run lasts until the thirteenth sleep
// clears the flag: silence counts only after a speech frame.
TEST(RecordingWorkerTest, SilenceBeforeAnySpeechNeverStops) {
  Rig rig;
  rig.load_engine();
  WorkerRun(rig).run(repeat(kQuietTick, 12));
  EXPECT_EQ(rig.sleeps.size(), 13u);
  EXPECT_EQ(rig.spawned_count(), 0u);
  EXPECT_FALSE(rig.state.busy);
}

// The five quiet ticks are the same 2.24 s that would stop or flush at the default setting. The
// seventh sleep shows that the recording ran until the hook ended it.
TEST(RecordingWorkerTest, ZeroSecondsTurnsOffAutoStopAndFlushes) {
  for (const char* mode : {"toggle", "continuous"}) {
    Rig rig;
    rig.load_engine();
    rig.set_mode(mode);
    set_auto_stop(rig, 0.0f);
    WorkerRun(rig).run(repeat(kSpeechTick, 1) + repeat(kQuietTick, 5));
    EXPECT_EQ(rig.sleeps.size(), 7u) << mode;
    EXPECT_EQ(rig.spawned_count(), 0u) << mode;
    EXPECT_EQ(take_segments(rig), 0u) << mode;
  }
}

// Closing needs two things at once: a pause of about 0.7 s and at least 48000 buffered samples (3
// s). The first two cases straddle the pause limit with enough audio, the last two straddle the
// buffer limit with a long enough pause: 143 * 256 + 44 * 256 + 127 = 47999.
TEST(RecordingWorkerTest, ASegmentClosesAfterAShortPauseOnceEnoughIsBuffered) {
  struct Case {
    std::size_t speech_frames;
    std::size_t quiet_samples;
    bool closes;
    const char* log;
  } cases[] = {
      {150, 43 * 256, false, nullptr},                                   // 0.688 s of pause
      {150, 44 * 256, true, "segment closed: 2.6s decoded in 300 ms"},  // 0.704 s
      {143, 44 * 256 + 127, false, nullptr},                             // 47999 samples buffered
      {143, 44 * 256 + 128, true, "segment closed: 2.5s decoded in 300 ms"},  // 48000
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.load_engine();
    rig.decode_time = milliseconds(300);
    rig.decode = [](std::span<const float>) -> Result<std::string> { return std::string("  said this \n"); };
    bool engine_held_during_take = false;
    // Probes the engine lock while the segment is being taken. A refused try means it is held; a
    // successful one is undone at once, so that the probe does not keep the lock from the worker.
    rig.capture.on_take_segment = [&] {
      engine_held_during_take = !rig.state.engine_lock.try_lock();
      if (!engine_held_during_take) rig.state.engine_lock.unlock();
    };
    WorkerRun(rig).run({concat({frames(c.speech_frames, kSpeech), samples(c.quiet_samples, kQuiet)})});
    const std::string label = std::to_string(c.speech_frames) + "/" + std::to_string(c.quiet_samples);
    EXPECT_EQ(take_segments(rig), c.closes ? 1u : 0u) << label;
    if (!c.closes) continue;
    EXPECT_TRUE(engine_held_during_take) << label;
    EXPECT_TRUE(rig.logs.has(c.log)) << label;
    // The stored segment keeps the engine's text as it came, while the caption sent out below has
    // its outer whitespace trimmed.
    EXPECT_EQ(rig.state.closed_segments, (std::vector<std::string>{"  said this \n"})) << label;
    EXPECT_EQ(rig.calls.size(), 1u) << label;  // the segment, and no caption in that tick
    EXPECT_EQ(rig.events.payloads(event::kPartial).back(), "\"said this\"") << label;
  }
}

// Trimming keeps 12 quiet frames on each side of the speech. Seven speech frames leave 31 * 256 =
// 7936 samples, just under the 8000 of half a second, and eight leave 8192. The audio is taken
// from the capture in both cases; only the decoding, the stored text and the log line depend on
// the length.
TEST(RecordingWorkerTest, ASegmentShorterThanHalfASecondAfterTrimmingIsDropped) {
  struct Case {
    std::size_t speech_frames;
    std::size_t trimmed;
    bool decoded;
  } cases[] = {{7, 31 * 256, false}, {8, 32 * 256, true}};
  for (const auto& c : cases) {
    Rig rig;
    rig.load_engine();
    rig.decode = [](std::span<const float>) -> Result<std::string> { return std::string("words"); };
    WorkerRun(rig).run({concat({frames(140, kQuiet), frames(c.speech_frames, kSpeech), frames(50, kQuiet)})});
    EXPECT_EQ(take_segments(rig), 1u);
    // Looks for a call of the trimmed length instead of counting calls, because captions may go
    // through the same decoder.
    const bool seen = std::any_of(rig.calls.begin(), rig.calls.end(),
                                  [&](const TranscribeCall& call) { return call.samples == c.trimmed; });
    EXPECT_EQ(seen, c.decoded) << c.speech_frames;
    EXPECT_EQ(rig.state.closed_segments.size(), c.decoded ? 1u : 0u);
    const auto lines = rig.logs.all();
    const bool logged = std::any_of(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.find("segment closed") != std::string::npos; });
    EXPECT_EQ(logged, c.decoded);
  }
}

// The speech heard before the close still counts, but the pause is measured afresh from it: five
// more quiet ticks are needed. Had the 0.704 s before the close counted too, three would have been
// enough (2.05 s).
TEST(RecordingWorkerTest, AfterASegmentCloseSilenceAloneEndsTheRecording) {
  Rig rig;
  rig.load_engine();
  WorkerRun(rig).run(Ticks{concat({frames(150, kSpeech), frames(44, kQuiet)})} + repeat(kQuietTick, 8));
  EXPECT_EQ(take_segments(rig), 1u);
  EXPECT_TRUE(rig.logs.has("auto-stop after 2.2s silence"));
  EXPECT_EQ(rig.sleeps.size(), 6u);
}

// The flush comes at the sixth tick. The seven quiet ticks after it last 3.1 s, longer than the
// limit, but bring no second flush because no speech came in between.
TEST(RecordingWorkerTest, ContinuousModeFlushesOncePerPauseAfterSpeech) {
  Rig rig;
  rig.load_engine();
  rig.set_mode("continuous");
  WorkerRun(rig).run(repeat(kSpeechTick, 1) + repeat(kQuietTick, 12));
  EXPECT_TRUE(rig.logs.has("continuous: flush after 2.2s pause"));
  EXPECT_TRUE(rig.logs.has("continuous flush -> transcribe segment"));
  EXPECT_EQ(take_segments(rig), 1u);
  EXPECT_EQ(rig.spawned_count(), 1u);
  EXPECT_FALSE(rig.state.busy);
  EXPECT_EQ(rig.sleeps.size(), 14u);  // the recording went on
  EXPECT_EQ(rig.events.payloads(event::kPartial).back(), "\"Listening…\"");
  EXPECT_EQ(rig.states().front(), state_json("transcribing", ""));

  rig.decode = [](std::span<const float>) -> Result<std::string> { return std::string("first part"); };
  // The worker only starts the job; decoding and pasting happen here, so the text set just above
  // is what gets pasted.
  rig.run_last_spawned();
  EXPECT_EQ(rig.paster.pasted(), (std::vector<std::string>{"First part"}));
  EXPECT_FALSE(rig.state.busy);
}

// Passes every event on to the rig's sink and lets a test act when one
// goes out, on the thread that sends it.
class EventHook final : public EventSink {
 public:
  explicit EventHook(RecordingEventSink& inner) : inner_(inner) {}
  void emit_all(std::string_view event, std::string payload_json) override {
    // Copied before the payload is moved into the inner sink, since the hook runs after the event
    // has been recorded and still needs the text.
    const std::string payload = payload_json;
    inner_.emit_all(event, std::move(payload_json));
    if (on_event) on_event(event, payload);
  }
  bool window_exists(std::string_view label) override { return inner_.window_exists(label); }
  std::function<void(std::string_view, const std::string&)> on_event;

 private:
  RecordingEventSink& inner_;
};

// Notes, for each paste, whether the program was busy while it ran.
class BusyWatchingPaster final : public platform::Paster {
 public:
  BusyWatchingPaster(platform::Paster& inner, AppState& state) : inner_(inner), state_(state) {}
  Result<std::optional<std::string>> set_clipboard_text(std::string_view text) override {
    return inner_.set_clipboard_text(text);
  }
  Result<platform::Pasted> paste_text(std::string_view text) override {
    {
      // The two paste jobs run on threads of their own, so the list needs a lock. It is released
      // before the inner paste, so pastes are not serialised by this watcher.
      std::lock_guard lock(m_);
      busy_during_paste.push_back(state_.busy.load());
    }
    return inner_.paste_text(text);
  }
  std::vector<bool> busy_during_paste;

 private:
  platform::Paster& inner_;
  AppState& state_;
  std::mutex m_;
};

// The flush's job and the stop's job run on two threads at once, so only their paste tickets can
// put the flush first. The leading space of the second text shows that it continues one already
// delivered, and busy must hold through both pastes.
TEST(RecordingWorkerTest, AStopRightAfterAFlushPastesTheFlushFirstAndStaysBusyUntilTheEnd) {
  Rig rig;
  rig.load_engine();
  rig.set_mode("continuous");
  constexpr float kSecondPhrase = 0.8f;
  rig.decode = [](std::span<const float> s) -> Result<std::string> {
    return std::string(s.front() == kSecondPhrase ? "second phrase" : "first phrase");
  };
  BusyWatchingPaster paster(rig.paster, rig.state);
  rig.sv.paster = &paster;
  EventHook hook(rig.events);
  rig.app.events = &hook;
  // The user stops as soon as the flush's audio is taken: the stop's audio
  // is later, whatever order the two jobs are started in.
  bool stopped = false;
  hook.on_event = [&](std::string_view event, const std::string& payload) {
    if (stopped || event != event::kState || payload != state_json("transcribing", "")) return;
    // Set before the stop is called, so that a further transcribing event cannot enter this branch
    // again.
    stopped = true;
    rig.capture.sync();  // the TakeSegment has been served
    rig.capture.feed(samples(16000, kSecondPhrase));
    stop_and_transcribe(rig.app);
  };
  WorkerRun(rig).run(repeat(kSpeechTick, 1) + repeat(kQuietTick, 12));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(take_segments(rig), 1u);

  std::vector<std::thread> jobs;
  for (auto& body : rig.take_spawned()) jobs.emplace_back(std::move(body));
  for (auto& job : jobs) job.join();
  EXPECT_EQ(rig.paster.pasted(), (std::vector<std::string>{"First phrase", " Second phrase"}));
  EXPECT_EQ(paster.busy_during_paste, (std::vector<bool>{true, true}));
  EXPECT_FALSE(rig.state.busy);
}

TEST(RecordingWorkerTest, AFlushDueAfterTheStopLeavesTheAudioToTheStop) {
  Rig rig;
  rig.load_engine();
  rig.set_mode("continuous");
  rig.decode = [](std::span<const float>) -> Result<std::string> { return std::string("whole phrase"); };
  // The stop lands in the tick whose pause is long enough for a flush.
  rig.capture.on_snapshot = [&](std::size_t buffered) {
    // Six ticks of audio are buffered exactly when the pause reaches 2.24 s, so the stop comes
    // after the worker has begun this tick but before it acts on the pause. The flush is logged as
    // due, yet no TakeSegment follows and the stop gets all the audio.
    if (buffered == 6 * kSpeechTick.size()) stop_and_transcribe(rig.app);
  };
  WorkerRun(rig).run(repeat(kSpeechTick, 1) + repeat(kQuietTick, 12));
  EXPECT_TRUE(rig.logs.has("continuous: flush after 2.2s pause"));
  EXPECT_FALSE(rig.logs.has("continuous flush -> transcribe segment"));
  EXPECT_EQ(take_segments(rig), 0u);
  ASSERT_EQ(rig.spawned_count(), 1u);  // the stop's job alone
  rig.run_last_spawned();
  EXPECT_EQ(rig.paster.pasted(), (std::vector<std::string>{"Whole phrase"}));
  // After the captions, the stop's job alone reports: no failed flush.
  auto states = rig.states();
  std::erase(states, state_json("listening", "listening…"));
  EXPECT_EQ(states, (std::vector<std::string>{state_json("transcribing", ""), state_json("pasting", "typing…"),
                                              state_json("idle", "typed ✓")}));
  EXPECT_FALSE(rig.state.busy);
}

// The audio would satisfy both the pause and the 48000-sample limit (9 * 7168 = 64512), so the
// absence of segments and stops comes from the mode. The counting detector shows that no frame is
// even scored.
TEST(RecordingWorkerTest, PushToTalkScoresNothingAndOnlyMakesCaptions) {
  Rig rig;
  rig.load_engine();
  rig.set_mode("push_to_talk");
  int scored = 0;
  rig.sv.make_detector = scripted_detector_factory([&](std::size_t, Frame) {
    ++scored;
    return 0.0f;
  });
  rig.decode = [](std::span<const float>) -> Result<std::string> { return std::string(" caption "); };
  WorkerRun(rig).run(repeat(kSpeechTick, 1) + repeat(kQuietTick, 8));
  EXPECT_EQ(scored, 0);
  EXPECT_EQ(take_segments(rig), 0u);
  EXPECT_EQ(rig.spawned_count(), 0u);
  EXPECT_FALSE(rig.calls.empty());
  EXPECT_EQ(rig.events.payloads(event::kPartial).back(), "\"caption\"");
  EXPECT_EQ(rig.states().back(), state_json("listening", "listening…"));
}

// Each sample holds its own index, so the first sample decoded tells where the window starts: of
// 100000 samples the newest 96000 (6 s at 16 kHz) begin at 4000.
TEST(RecordingWorkerTest, CaptionsNeedAQuarterSecondAndUseTheNewestSixSeconds) {
  struct Case {
    std::size_t buffered;
    std::size_t decoded;  // 0: no caption
    float first;
  } cases[] = {{3999, 0, 0}, {4000, 4000, 0}, {100000, 96000, 4000}};
  for (const auto& c : cases) {
    Rig rig;
    rig.load_engine();
    rig.set_mode("push_to_talk");
    std::vector<float> ramp(c.buffered);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
    WorkerRun(rig).run({ramp});
    if (c.decoded == 0) {
      EXPECT_TRUE(rig.calls.empty()) << c.buffered;
      continue;
    }
    ASSERT_EQ(rig.calls.size(), 1u) << c.buffered;
    EXPECT_EQ(rig.calls[0].samples, c.decoded);
    EXPECT_EQ(rig.calls[0].first, c.first);
    EXPECT_EQ(rig.calls[0].language, "en");
    EXPECT_TRUE(rig.events.payloads(event::kPartial).empty());  // an empty text shows nothing
  }
}

TEST(RecordingWorkerTest, ASlowCaptionIsLoggedAndSpacesOutTheNextOnes) {
  Rig rig;
  rig.load_engine();
  rig.set_mode("push_to_talk");
  rig.decode_time = milliseconds(1000);
  std::vector<std::size_t> ticks_with_caption;
  std::size_t tick = 0;
  // The original function is copied into the lambda before the member is replaced; calling the
  // member from inside would recurse without end.
  rig.sv.transcribe = [&, inner = rig.sv.transcribe](const Engine& e, std::span<const float> s,
                                                      std::string_view l, engine::CloudSilence& silence) {
    ticks_with_caption.push_back(tick);
    return inner(e, s, l, silence);
  };
  rig.state.is_recording = true;
  rig.capture.tx->send(AudioCommand::Start{});
  rig.capture.sync();
  rig.on_sleep = [&](milliseconds) {
    ++tick;
    rig.capture.feed(samples(4000, kQuiet));
    if (tick > 6) rig.state.is_recording = false;
  };
  run_recording_worker(rig.app, rig.sv.paste_order.begin_recording());
  // The decode at tick 1 takes a second, so ticks 2 and 3 pass without a caption although new
  // audio arrives at each.
  EXPECT_EQ(ticks_with_caption, (std::vector<std::size_t>{1, 4}));
  EXPECT_TRUE(rig.logs.has("slow partial decode: 1000 ms for 0.2s tail"));
}

// The single call is the segment, 150 speech frames plus 12 quiet ones. The three speech ticks
// that follow would have brought captions with a local engine.
TEST(RecordingWorkerTest, TheCloudEngineMakesNoCaptionsButDecodesSegments) {
  Rig rig;
  rig.load_engine(true);
  WorkerRun(rig).run(Ticks{concat({frames(150, kSpeech), frames(44, kQuiet)})} + repeat(kSpeechTick, 3));
  EXPECT_EQ(take_segments(rig), 1u);
  ASSERT_EQ(rig.calls.size(), 1u);
  EXPECT_EQ(rig.calls[0].samples, 162u * 256);
}

// The first block is already long enough for a caption, and the worker gives up when it finds no
// engine for it, long before the five blocks are used.
TEST(RecordingWorkerTest, EndsWhenNoEngineIsHeldForACaption) {
  Rig rig;
  WorkerRun(rig).run(repeat(kSpeechTick, 5));
  EXPECT_EQ(rig.sleeps.size(), 1u);
  EXPECT_TRUE(rig.calls.empty());
}

// Nothing in this test clears is_recording, so the worker has to leave the loop by itself, and it
// leaves the flag as it was.
TEST(RecordingWorkerTest, EndsWhenTheCaptureThreadIsGone) {
  Rig rig;
  rig.load_engine();
  rig.state.is_recording = true;
  rig.capture.stop_serving();
  run_recording_worker(rig.app, rig.sv.paste_order.begin_recording());
  EXPECT_EQ(rig.sleeps.size(), 1u);
  EXPECT_TRUE(rig.state.is_recording);
}

}  // namespace
}  // namespace selvane::dictation
