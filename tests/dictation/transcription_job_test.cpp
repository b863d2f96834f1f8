/*
 * Runs transcription jobs against a test rig and checks what each leaves behind: text pasted or
 * parked, states shown, log lines and the last transcript. A case scripts the decoder's answer,
 * sends a capture reply into a channel, takes a paste turn from `paste_order` and hands all of it
 * to `run_transcription_job`. That call returns when the job is over, so the results can be read
 * right after it. The rig's records grow from run to run, which is why table cases build a rig
 * each. Two tests put jobs on threads of their own, to check waiting and order.
 */
#include "dictation/transcription_job.h"

#include <gtest/gtest.h>

#include "dictation_rig.h"

namespace selvane::dictation {
namespace {

using namespace testing;
using std::chrono::milliseconds;

// At 16000 samples a second, n = 16000 is one second of speech and n = 1600 a tenth, the shortest
// length that is decoded.
CaptureReply speech_audio(std::size_t n) { return CapturedAudio{samples(n, kSpeech), 16000, 1}; }

class JobTest : public ::testing::Test {
 protected:
  // Most tests need an engine; those about an engine not being loaded build their own `Rig` and
  // leave this call out.
  void SetUp() override { rig.load_engine(); }

  // The text is copied into the decoder, which gives the same answer for every decode until it is
  // replaced. Call it before the job runs.
  void says(std::string text) {
    rig.decode = [text](std::span<const float>) -> Result<std::string> { return text; };
  }
  // Replaces the waiting segments, it does not add to them. The lock matters because one test
  // calls this while a job is running on another thread.
  void segments(std::vector<std::string> texts) {
    std::lock_guard lock(rig.state.closed_segments_lock);
    rig.state.closed_segments = std::move(texts);
  }
  // `change` runs with `settings_lock` held, so it must not take that lock itself.
  void settings(const std::function<void(Settings&)>& change) {
    std::lock_guard lock(rig.state.settings_lock);
    change(rig.state.settings);
  }
  // Without a reply the sender is dropped at the return with nothing sent, so the job finds its
  // channel closed. `busy` is set here as a recording would leave it; otherwise the later checks
  // that the job cleared it would pass without the job doing anything.
  TranscriptionJob job(std::optional<CaptureReply> reply, bool ends_recording = true) {
    auto [tx, rx] = make_reply_channel<CaptureReply>();
    if (reply) tx.send(std::move(*reply));
    if (ends_recording) rig.state.busy = true;
    // Each stop ends a recording of its own.
    return TranscriptionJob{rig.app, std::move(rx), ends_recording,
                            rig.sv.paste_order.take(rig.sv.paste_order.begin_recording())};
  }
  void run(std::optional<CaptureReply> reply, bool ends_recording = true) {
    run_transcription_job(job(std::move(reply), ends_recording));
  }
  // Needs at least one state to have been sent: `back()` on an empty list is undefined.
  std::string last_state() { return rig.states().back(); }

  Rig rig;
};

// A closed channel is handled apart from a failed capture: here the segments stay for later and
// nothing is pasted, while a reply that carries an error still gets them pasted.
TEST_F(JobTest, AClosedChannelIsAnErrorAndLeavesTheSegments) {
  segments({"kept"});
  run(std::nullopt);
  EXPECT_EQ(rig.states(), (std::vector<std::string>{state_json("error", "receiving on a closed channel")}));
  EXPECT_TRUE(rig.logs.has("error: receiving on a closed channel"));
  EXPECT_EQ(rig.state.closed_segments, (std::vector<std::string>{"kept"}));
  EXPECT_FALSE(rig.state.busy);
  EXPECT_TRUE(rig.paster.pasted().empty());
}

// With no closed segments there is nothing to fall back on, so the error is the only state shown
// and no last transcript is kept.
TEST_F(JobTest, WithoutSegmentsAFailureIsReported) {
  struct Case {
    std::string name;
    CaptureReply reply;
    bool engine;
    std::optional<std::string> decode_error;
    std::string error;
  };
  // The engine case sends 1600 samples, just long enough to be decoded, so that an engine is
  // really needed.
  std::vector<Case> cases = {
      {"capture", fail("no audio captured (mic busy or muted?)"), true, std::nullopt,
       "no audio captured (mic busy or muted?)"},
      {"decode", speech_audio(16000), true, "groq: HTTP 401", "groq: HTTP 401"},
      {"engine", speech_audio(1600), false, std::nullopt, "engine not loaded"},
  };
  for (auto& c : cases) {
    Rig fresh;
    if (c.engine) fresh.load_engine();
    if (c.decode_error)
      fresh.decode = [e = *c.decode_error](std::span<const float>) -> Result<std::string> { return fail(e); };
    // Set by hand because these jobs are not built by `job()`; the check below that it is cleared
    // depends on it.
    fresh.state.busy = true;
    auto [tx, rx] = make_reply_channel<CaptureReply>();
    tx.send(std::move(c.reply));
    run_transcription_job(TranscriptionJob{fresh.app, std::move(rx), true, fresh.sv.paste_order.take(0)});
    EXPECT_EQ(fresh.states(), (std::vector<std::string>{state_json("error", c.error)})) << c.name;
    EXPECT_TRUE(fresh.logs.has("error: " + c.error)) << c.name;
    EXPECT_FALSE(fresh.state.busy) << c.name;
    std::lock_guard lock(fresh.state.last_transcript_lock);
    EXPECT_EQ(fresh.state.last_transcript, std::nullopt) << c.name;
  }
}

// Whatever goes wrong with the last stretch of audio, the text already decoded during pauses goes
// out. The two segments are joined by one space and the first letter is made a capital, giving
// "First part second part".
TEST_F(JobTest, WhenTheRemainderFailsTheClosedSegmentsAreStillPasted) {
  struct Case {
    std::string name;
    CaptureReply reply;
    bool engine;
    std::string error;
  };
  std::vector<Case> cases = {
      {"capture", fail("no audio captured (mic busy or muted?)"), true, "no audio captured (mic busy or muted?)"},
      {"decode", speech_audio(16000), true, "parakeet: bad input"},
      {"engine", speech_audio(16000), false, "engine not loaded"},
  };
  for (auto& c : cases) {
    Rig fresh;
    if (c.engine) fresh.load_engine();
    fresh.decode = [e = c.error](std::span<const float>) -> Result<std::string> { return fail(e); };
    {
      // The inner block lets go of the lock before the job runs on this same thread, where waiting
      // for it would never end.
      std::lock_guard lock(fresh.state.closed_segments_lock);
      fresh.state.closed_segments = {"first part", "second part"};
    }
    auto [tx, rx] = make_reply_channel<CaptureReply>();
    tx.send(std::move(c.reply));
    run_transcription_job(TranscriptionJob{fresh.app, std::move(rx), true, fresh.sv.paste_order.take(0)});
    EXPECT_TRUE(fresh.logs.has("remainder unavailable (" + c.error + "); pasting closed segments")) << c.name;
    EXPECT_EQ(fresh.paster.pasted(), (std::vector<std::string>{"First part second part"})) << c.name;
    // The segments are used up by the paste, so the next recording cannot paste them again.
    EXPECT_TRUE(fresh.state.closed_segments.empty()) << c.name;
  }
}

// Pins the limit from both sides: 1599 samples never reach the decoder, although it would have
// said "hello", and 1600 do. The first run's checks must come before the second run, since both
// write to the same rig.
TEST_F(JobTest, AudioShorterThanATenthOfASecondIsNotDecoded) {
  says("hello");
  run(speech_audio(1599));
  EXPECT_TRUE(rig.calls.empty());
  EXPECT_EQ(rig.states(), (std::vector<std::string>{state_json("idle", "(nothing recognized)")}));
  EXPECT_TRUE(rig.logs.has("transcription empty"));
  EXPECT_TRUE(rig.logs.has("stop -> 0 chars pasted after 0 ms (final decode only; segments pre-decoded during pauses)"));
  EXPECT_EQ(rig.events.count(event::kHasLast), 0u);

  run(speech_audio(1600));
  ASSERT_EQ(rig.calls.size(), 1u);
  EXPECT_EQ(rig.calls[0].samples, 1600u);
  EXPECT_EQ(rig.paster.pasted(), (std::vector<std::string>{"Hello"}));
}

// The second run has only a segment and an empty final text. Its paste is "Four" alone, which
// shows that the first run emptied the list and that an empty text adds no trailing space. There
// is no leading space either, as each run is a recording of its own.
TEST_F(JobTest, SegmentsComeFirstThenTheFinalText) {
  segments({"one", "two"});
  says("three");
  run(speech_audio(16000));
  segments({"four"});
  says("");
  run(speech_audio(16000));
  EXPECT_EQ(rig.paster.pasted(), (std::vector<std::string>{"One two three", "Four"}));
}

TEST_F(JobTest, APasteGoesOutWithItsStatesAndIsKeptAsTheLastTranscript) {
  says("hello there");
  // The log line below must give exactly 250 ms, so only the decode's time may count. Its 11
  // characters are "Hello there" with the space.
  rig.decode_time = milliseconds(250);
  run(speech_audio(16000));
  EXPECT_EQ(rig.states(),
            (std::vector<std::string>{state_json("pasting", "typing…"), state_json("idle", "typed ✓")}));
  EXPECT_EQ(rig.events.payloads(event::kHasLast), (std::vector<std::string>{"true"}));
  EXPECT_TRUE(rig.logs.has("recognized: \"Hello there\" -> pasting"));
  EXPECT_TRUE(rig.logs.has(
      "stop -> 11 chars pasted after 250 ms (final decode only; segments pre-decoded during pauses)"));
  EXPECT_EQ(rig.calls[0].language, "en");
  std::lock_guard lock(rig.state.last_transcript_lock);
  EXPECT_EQ(rig.state.last_transcript, "Hello there");
  EXPECT_FALSE(rig.state.busy);
}

// With clean-up on, "um" is dropped and "selvain" becomes "Selvane". With it off both stay as
// spoken, yet the first letter is still made a capital, so that step does not hang on the setting.
TEST_F(JobTest, TheDictionaryAppliesOnlyWithCleanUpOn) {
  says("um selvain is here");
  run(speech_audio(16000));
  settings([](Settings& s) { s.cleanup = false; });
  run(speech_audio(16000));
  EXPECT_EQ(rig.paster.pasted(), (std::vector<std::string>{"Selvane is here", "Um selvain is here"}));
}

// The audio is long enough to be decoded, so it is the text that gets thrown away. The outcome
// matches silence: no paste, 0 characters in the log and no last transcript announced.
TEST_F(JobTest, AnInventedSignOffAloneIsNothingRecognized) {
  says("Thank you.");
  run(speech_audio(16000));
  EXPECT_EQ(rig.states(), (std::vector<std::string>{state_json("idle", "(nothing recognized)")}));
  EXPECT_EQ(rig.events.count(event::kHasLast), 0u);
  EXPECT_TRUE(rig.logs.has("stop -> 0 chars pasted after 0 ms (final decode only; segments pre-decoded during pauses)"));
}

// A rewrite needs the setting on, a job that ends the recording, and either an app with a style of
// its own or a spoken instruction. The last three cases each lack one of these and paste the plain
// text.
TEST_F(JobTest, FormattingRewritesForTheFocusedAppOrTheSpokenInstruction) {
  struct Case {
    std::string name;
    bool ai_format;
    bool ends_recording;
    std::string exe;
    std::string said;
    Result<std::string> answer;
    bool rewrites;
    std::string style;
    std::optional<std::string> instruction;
    std::string body;
    std::string pasted;
  };
  // In the instruction case "send the report, make it formal" is split: "formal" goes along as the
  // instruction and "Send the report" as the body. When the rewrite fails, the whole sentence is
  // pasted, instruction included, so nothing the person said is lost. The fields `style`,
  // `instruction` and `body` are checked only where `rewrites` is true.
  std::vector<Case> cases = {
      {"app style", true, true, "slack", "see you soon", std::string("See ya!"), true, "chat", std::nullopt,
       "See you soon", "See ya!"},
      {"instruction", true, true, "gedit", "send the report, make it formal", std::string("Please send the report."),
       true, "default", "formal", "Send the report", "Please send the report."},
      {"failed rewrite", true, true, "gedit", "send the report, make it formal", fail("ollama: connection refused"),
       true, "default", "formal", "Send the report", "Send the report, make it formal"},
      {"default style", true, true, "gedit", "see you soon", std::string("unused"), false, "", std::nullopt, "",
       "See you soon"},
      {"flush", true, false, "slack", "see you soon", std::string("unused"), false, "", std::nullopt, "",
       "See you soon"},
      {"off", false, true, "slack", "see you soon", std::string("unused"), false, "", std::nullopt, "",
       "See you soon"},
  };
  for (auto& c : cases) {
    Rig fresh;
    fresh.load_engine();
    fresh.foreground.put(platform::ForegroundWindowInfo{"App", "window", c.exe, false});
    fresh.decode = [s = c.said](std::span<const float>) -> Result<std::string> { return s; };
    fresh.rewrite_answer = c.answer;
    {
      std::lock_guard lock(fresh.state.settings_lock);
      fresh.state.settings.ai_format = c.ai_format;
      fresh.state.settings.groq_api_key = "gsk_k";
    }
    auto [tx, rx] = make_reply_channel<CaptureReply>();
    tx.send(speech_audio(16000));
    run_transcription_job(TranscriptionJob{fresh.app, std::move(rx), c.ends_recording, fresh.sv.paste_order.take(0)});
    EXPECT_EQ(fresh.paster.pasted(), (std::vector<std::string>{c.pasted})) << c.name;
    const auto states = fresh.states();
    const bool formatting =
        std::find(states.begin(), states.end(), state_json("transcribing", "formatting…")) != states.end();
    // The "formatting…" state must appear exactly when the rewriter is called, so a flush never
    // shows it.
    EXPECT_EQ(formatting, c.rewrites) << c.name;
    // An ASSERT, because `rewrites[0]` is read below and would be out of range on an empty list.
    ASSERT_EQ(fresh.rewrites.size(), c.rewrites ? 1u : 0u) << c.name;
    if (!c.rewrites) continue;
    const auto& call = fresh.rewrites[0];
    EXPECT_EQ(call.provider, "ollama") << c.name;
    EXPECT_EQ(call.model, "llama3.2:3b") << c.name;
    EXPECT_EQ(call.key, "gsk_k") << c.name;
    EXPECT_EQ(call.style, c.style) << c.name;
    EXPECT_EQ(call.instruction, c.instruction) << c.name;
    EXPECT_EQ(call.text, c.body) << c.name;
    if (!c.answer) {
      EXPECT_TRUE(fresh.logs.has("ai-format skipped (" + c.answer.error() + "); pasting raw")) << c.name;
    }
  }
}

// Parking is the exception. The class name is compared with its case, so "WorkerW" parks the text
// and "workerw" gets it pasted, and a class that cannot be read does not count as the desktop.
TEST_F(JobTest, TextForTheDesktopOrTaskbarIsLeftOnTheClipboard) {
  using Info = platform::ForegroundWindowInfo;
  struct Case {
    std::string name;
    std::optional<Info> window;
    bool parked;
  } cases[] = {
      {"dock", Info{"Xfce4-panel", "", "xfce4-panel", true}, true},
      {"no window", std::nullopt, true},
      {"desktop class", Info{"WorkerW", "", "explorer.exe", false}, true},
      {"class in other case", Info{"workerw", "", "x", false}, false},
      {"unreadable class", Info{std::nullopt, "", "", false}, false},
  };
  for (const auto& c : cases) {
    Rig fresh;
    fresh.load_engine();
    fresh.foreground.put(c.window);
    fresh.decode = [](std::span<const float>) -> Result<std::string> { return std::string("note this"); };
    auto [tx, rx] = make_reply_channel<CaptureReply>();
    tx.send(speech_audio(16000));
    run_transcription_job(TranscriptionJob{fresh.app, std::move(rx), true, fresh.sv.paste_order.take(0)});
    if (!c.parked) {
      EXPECT_EQ(fresh.paster.pasted(), (std::vector<std::string>{"Note this"})) << c.name;
      continue;
    }
    EXPECT_TRUE(fresh.paster.pasted().empty()) << c.name;
    EXPECT_EQ(fresh.paster.parked(), (std::vector<std::string>{"Note this"})) << c.name;
    // No "typing…" comes first: the window is looked at before any paste is tried.
    EXPECT_EQ(fresh.states(),
              (std::vector<std::string>{state_json("idle", "not typed — click your text box, then tap ⏎ (or Ctrl+V)")}))
        << c.name;
    // The payload is JSON, so the quotes are part of the expected string.
    EXPECT_EQ(fresh.events.payloads(event::kPartial).back(), "\"not typed — click your text box, tap ⏎\"");
    EXPECT_TRUE(fresh.logs.has("focused target not editable — parking text on clipboard")) << c.name;
  }
}

// The person's keys crossed the Ctrl+V: the window may have got nothing,
// so the job says what it says when the focus takes no text, never "typed ✓".
TEST_F(JobTest, APasteCrossedByThePersonsKeysIsNotCalledTyped) {
  says("note this");
  rig.paster.cross_pastes(true);
  run(speech_audio(16000));
  EXPECT_EQ(rig.paster.parked(), (std::vector<std::string>{"Note this"}));
  // Here "typing…" does come first, since a crossing is known only once the keys have been sent.
  EXPECT_EQ(rig.states(), (std::vector<std::string>{state_json("pasting", "typing…"),
                                                    state_json("idle", "not typed — click your text box, then tap ⏎ (or Ctrl+V)")}));
  EXPECT_EQ(rig.events.payloads(event::kPartial).back(), "\"not typed — click your text box, tap ⏎\"");
  EXPECT_TRUE(rig.logs.has("paste keys crossed by the user's — text left on clipboard"));
}

// Both failures run on one rig. The first fails in the paste itself; the second has no window, so
// it takes the parking path and fails at the clipboard.
TEST_F(JobTest, PasteAndClipboardFailuresAreReportedAndTheTextIsKept) {
  says("keep me");
  rig.paster.fail_paste("XTest is missing");
  run(speech_audio(16000));
  EXPECT_EQ(last_state(), state_json("error", "paste failed: XTest is missing"));
  EXPECT_TRUE(rig.logs.has("paste failed: XTest is missing"));

  rig.foreground.put(std::nullopt);
  rig.paster.fail_clipboard("no selection owner");
  // Marks where the second run's log begins, so the check below looks only at new lines. A
  // clipboard failure is shown as a state but, unlike a failed paste, not logged by the job.
  const auto lines = rig.logs.all().size();
  run(speech_audio(16000));
  EXPECT_EQ(last_state(), state_json("error", "clipboard failed: no selection owner"));
  const auto after = rig.logs.all();
  EXPECT_TRUE(std::none_of(after.begin() + static_cast<long>(lines), after.end(),
                           [](const std::string& l) { return l.find("clipboard failed") != std::string::npos; }));
  std::lock_guard lock(rig.state.last_transcript_lock);
  EXPECT_EQ(rig.state.last_transcript, "Keep me");
  EXPECT_FALSE(rig.state.busy);
}

// The 100 samples are too short to be decoded, so the pasted text can only come from the segment
// that arrives late. A job that read the segments before waiting for the engine would paste
// nothing.
TEST_F(JobTest, ASegmentStillBeingDecodedIsWaitedFor) {
  std::unique_lock engine(rig.state.engine_lock);  // a worker's segment decode
  // `job()` is called here on the test's thread, before the new one starts. The lambda is
  // `mutable` so that it can move the job out of its capture.
  std::thread job_thread([this, j = job(speech_audio(100))]() mutable { run_transcription_job(std::move(j)); });
  // Gives the job time to reach the lock. A slow start cannot fail the test, because the segment
  // is added before the lock is released.
  std::this_thread::sleep_for(milliseconds(50));
  segments({"late segment"});
  engine.unlock();
  job_thread.join();
  EXPECT_EQ(rig.paster.pasted(), (std::vector<std::string>{"Late segment"}));
}

// Paste order follows the order in which turns were taken, not the order in which decodes finish.
TEST_F(JobTest, FlushesOfOneRecordingArePastedInOrderWithSpacesBetween) {
  const std::uint64_t recording = rig.sv.paste_order.begin_recording();
  // The first piece is told from the later ones by its audio, so the
  // decode needs no change while the job threads run.
  constexpr float kFirstPiece = 0.8f;
  // Each call takes the next turn of the recording, so the order of the calls below fixes the
  // paste order: first, second, failed, stop.
  auto make = [&](float level) {
    auto [tx, rx] = make_reply_channel<CaptureReply>();
    tx.send(CapturedAudio{samples(16000, level), 16000, 1});
    return TranscriptionJob{rig.app, std::move(rx), false, rig.sv.paste_order.take(recording)};
  };
  auto first = make(kFirstPiece);
  auto second = make(kSpeech);
  // The sender is gone at the end of this statement, so this job finds a closed channel. It must
  // still give up its turn, or the job behind it would wait forever.
  auto failed = TranscriptionJob{rig.app, make_reply_channel<CaptureReply>().second, false,
                                 rig.sv.paste_order.take(recording)};
  auto stop = make(kSpeech);

  // The later jobs finish decoding first; they wait for their turn.
  rig.decode = [](std::span<const float> s) -> Result<std::string> {
    // Comparing floats with `==` works because the same constant filled the samples.
    return std::string(s.front() == kFirstPiece ? "first piece" : "later piece");
  };
  std::thread later([&] { run_transcription_job(std::move(stop)); });
  // These two share a thread, so the failed job starts only after the second piece has had its
  // turn.
  std::thread second_thread([&] {
    run_transcription_job(std::move(second));
    run_transcription_job(std::move(failed));
  });
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_TRUE(rig.paster.pasted().empty());
  run_transcription_job(std::move(first));
  later.join();
  second_thread.join();
  // Later pieces carry their own leading space, and the failed one leaves neither text nor a
  // space. The last transcript, checked below, is kept without that space.
  EXPECT_EQ(rig.paster.pasted(), (std::vector<std::string>{"First piece", " Later piece", " Later piece"}));
  std::lock_guard lock(rig.state.last_transcript_lock);
  EXPECT_EQ(rig.state.last_transcript, "Later piece");
}

}  // namespace
}  // namespace selvane::dictation
