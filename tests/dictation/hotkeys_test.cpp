/*
 * Drives the shortcut handler with presses and releases and checks the session, the recording, the
 * busy flag, the bar window and the events that follow. The show key switches the session and its
 * bar, while the dictation key records in the way the stored mode asks for. Nothing spawned runs
 * by itself: a start leaves a worker and a level meter waiting in the rig and a stop leaves its
 * job, so busy stays set until the test runs that job. Window changes are posted too, and take
 * effect when the shell's posted work is run.
 */
#include "dictation/hotkeys.h"

#include <gtest/gtest.h>

#include "dictation/dictation_mode.h"
#include "dictation/hotkey_registration.h"
#include "dictation/recording_control.h"
#include "dictation_rig.h"

namespace selvane::dictation {
namespace {

using namespace testing;

const Shortcut kShowKey{modifier::kCtrl | modifier::kShift, "KeyM"};
// Lives in the mute slot: SetUp registers it with the flag that register_hotkey takes for that
// slot.
const Shortcut kDictationKey{modifier::kCtrl, "KeyM"};

class HotkeysTest : public ::testing::Test {
 protected:
  // The engine has to be loaded for a press to start a recording; without one the press ends in an
  // error state.
  void SetUp() override {
    rig.load_engine();
    rig.shortcuts.set_handler(make_shortcut_handler(&rig.app));
    ASSERT_TRUE(register_hotkey(rig.app, "Ctrl+Shift+M", false));
    ASSERT_TRUE(register_hotkey(rig.app, "Ctrl+M", true));
  }

  void press(const Shortcut& s) { rig.shortcuts.press(s); }
  void release(const Shortcut& s) { rig.shortcuts.release(s); }
  // The release matters as much as the press: without it, the next press of the same key is
  // ignored.
  void tap(const Shortcut& s) {
    press(s);
    release(s);
  }
  // Runs the posted window work before looking, since a show or hide has not reached the window
  // until then. Calling it therefore changes what is pending.
  bool bar_visible() {
    rig.shell.run_posted();
    std::lock_guard lock(rig.shell.mutex);
    return rig.shell.windows["bar"].visible;
  }
  // Runs the job of the last stop, so that busy clears again.
  void finish_job() { rig.run_last_spawned(); }

  Rig rig;
  // Refers into rig and so must stay declared after it, as members are built in the order of their
  // declaration.
  AppState& st = rig.state;
};

// Case and trailing blanks count. A text that matches neither push_to_talk nor continuous falls
// back to toggle, the empty one included.
TEST(DictationModeTest, ReadsTheStoredTextExactly) {
  struct Case {
    const char* text;
    DictationMode mode;
  } cases[] = {
      {"push_to_talk", DictationMode::PushToTalk}, {"continuous", DictationMode::Continuous},
      {"toggle", DictationMode::Toggle},           {"Push_To_Talk", DictationMode::Toggle},
      {"continuous ", DictationMode::Toggle},      {"", DictationMode::Toggle},
  };
  for (const auto& c : cases) EXPECT_EQ(dictation_mode_from(c.text), c.mode) << c.text;
}

TEST_F(HotkeysTest, ToggleModeStartsAndStopsAndTheShowKeyHidesTheBar) {
  tap(kDictationKey);
  EXPECT_TRUE(st.session_active);
  EXPECT_TRUE(st.is_recording);
  EXPECT_TRUE(bar_visible());
  // Commands travel to a capture thread, so the test syncs with it before it reads the list.
  rig.capture.sync();
  EXPECT_EQ(rig.capture.commands(), (std::vector<std::string>{"Start"}));
  EXPECT_EQ(rig.take_spawned().size(), 2u);  // worker and level meter

  tap(kDictationKey);
  EXPECT_FALSE(st.is_recording);
  EXPECT_TRUE(st.busy);
  // Stopping ends the recording but not the session, so the bar stays up through the transcription
  // until the show key is pressed.
  EXPECT_TRUE(st.session_active);
  finish_job();
  EXPECT_FALSE(st.busy);
  EXPECT_TRUE(bar_visible());

  tap(kShowKey);
  EXPECT_FALSE(st.session_active);
  EXPECT_FALSE(bar_visible());
}

TEST_F(HotkeysTest, ShowKeyTurnsTheSessionOnMutedAndOffStoppingTheRecording) {
  tap(kShowKey);
  EXPECT_TRUE(st.session_active);
  EXPECT_FALSE(st.is_recording);
  EXPECT_TRUE(bar_visible());
  // Payloads are JSON texts, so the quotation marks belong to the value.
  EXPECT_EQ(rig.events.payloads(event::kMode), (std::vector<std::string>{"\"muted\""}));
  EXPECT_EQ(rig.events.payloads(event::kPartial), (std::vector<std::string>{"\"muted\""}));

  tap(kDictationKey);
  EXPECT_TRUE(st.is_recording);
  // Turning the session off in mid-recording still stops it properly: Stop is sent and busy is set
  // for the job, though the bar is already gone.
  tap(kShowKey);
  EXPECT_FALSE(st.is_recording);
  EXPECT_TRUE(st.busy);
  EXPECT_FALSE(st.session_active);
  EXPECT_FALSE(bar_visible());
  rig.capture.sync();
  EXPECT_EQ(rig.capture.commands(), (std::vector<std::string>{"Start", "Stop"}));
}

// A key acts again only once it was released. For the show key the presses go on, ignored, then
// off after the release; the dictation key does the same with start and stop.
TEST_F(HotkeysTest, APressWithoutAReleaseInBetweenDoesNothing) {
  press(kShowKey);
  press(kShowKey);
  EXPECT_TRUE(st.session_active);
  release(kShowKey);
  press(kShowKey);
  EXPECT_FALSE(st.session_active);
  release(kShowKey);

  press(kDictationKey);
  ASSERT_TRUE(st.is_recording);
  press(kDictationKey);  // auto-repeat or a lost release
  EXPECT_TRUE(st.is_recording);
  release(kDictationKey);
  press(kDictationKey);
  EXPECT_FALSE(st.is_recording);
}

TEST_F(HotkeysTest, BusyKeepsTheDictationKeyFromStarting) {
  // Set by hand, as if an earlier transcription were still running. It blocks a start by the
  // dictation key, by the bar's mute button and in push-to-talk, while the show key goes on
  // working.
  st.busy = true;
  tap(kDictationKey);  // session off
  EXPECT_FALSE(st.session_active);
  EXPECT_FALSE(st.is_recording);

  tap(kShowKey);  // session on
  tap(kDictationKey);
  EXPECT_FALSE(st.is_recording);
  bar_mute(rig.app);
  EXPECT_FALSE(st.is_recording);

  rig.set_mode("push_to_talk");
  press(kDictationKey);
  EXPECT_FALSE(st.is_recording);
  EXPECT_FALSE(st.ptt_held);
  // Cleared before the release, so that the release does nothing because ptt_held was never set,
  // and not because of busy.
  st.busy = false;
  release(kDictationKey);  // its release does nothing either
  EXPECT_FALSE(st.is_recording);
  EXPECT_EQ(rig.spawned_count(), 0u);
}

// The press itself turned the session on, so the release turns it off again along with the
// recording. A session that was on before the press is left on, as the next test shows.
TEST_F(HotkeysTest, PushToTalkFromASessionThatWasOffHidesTheBarAgain) {
  rig.set_mode("push_to_talk");
  press(kDictationKey);
  EXPECT_TRUE(st.session_active);
  EXPECT_TRUE(st.is_recording);
  EXPECT_TRUE(bar_visible());
  press(kDictationKey);  // held: no second start
  // One start spawns two tasks; a second start would have made it four. Taking them also empties
  // the queue for the count after the release.
  EXPECT_EQ(rig.take_spawned().size(), 2u);

  release(kDictationKey);
  EXPECT_FALSE(st.is_recording);
  EXPECT_TRUE(st.busy);
  EXPECT_FALSE(st.session_active);
  EXPECT_FALSE(bar_visible());
  EXPECT_EQ(rig.spawned_count(), 1u);  // the job
}

TEST_F(HotkeysTest, PushToTalkInASessionThatWasOnKeepsTheBar) {
  tap(kShowKey);
  rig.set_mode("push_to_talk");
  press(kDictationKey);
  EXPECT_TRUE(st.is_recording);
  release(kDictationKey);
  EXPECT_FALSE(st.is_recording);
  EXPECT_TRUE(st.session_active);
  EXPECT_TRUE(bar_visible());
}

TEST_F(HotkeysTest, TheModeIsReadAtEveryEvent) {
  tap(kShowKey);
  rig.set_mode("push_to_talk");
  press(kDictationKey);
  ASSERT_TRUE(st.is_recording);
  // The press set ptt_held under push-to-talk, but the release is judged by the new mode: it
  // neither stops the recording nor clears ptt_held.
  rig.set_mode("toggle");
  release(kDictationKey);  // a toggle-mode release only sets the latch
  EXPECT_TRUE(st.is_recording);
  EXPECT_TRUE(st.ptt_held);
}

TEST_F(HotkeysTest, WithoutAnEngineThePressReportsAnErrorAndTheSessionStaysOn) {
  {
    std::lock_guard lock(st.engine_lock);
    st.loaded_engine.reset();
  }
  // The session goes on before the engine is looked for and is not taken back when there is none.
  // No task is spawned and no Start reaches the capture thread.
  tap(kDictationKey);
  EXPECT_TRUE(st.session_active);
  EXPECT_FALSE(st.is_recording);
  EXPECT_EQ(rig.states(),
            (std::vector<std::string>{state_json("error", "no model loaded — download it in the Selvane window")}));
  EXPECT_EQ(rig.spawned_count(), 0u);
  rig.capture.sync();
  EXPECT_TRUE(rig.capture.commands().empty());
}

TEST(HotkeysWithoutVoiceDetectorTest, NoRecordingStartsAndTheStateSaysTheInstallIsBroken) {
  const std::string error = "voice detector model silero_vad.onnx missing (looked for /opt/selvane/models/silero_vad.onnx)";
  const std::string text = "installation broken: " + error + " — reinstall Selvane";
  for (const char* mode : {"toggle", "continuous", "push_to_talk"}) {
    // A new rig for each mode, so that states, log and spawn count begin empty and exactly one
    // error state can be expected after press and release.
    Rig rig;
    rig.load_engine();
    rig.set_mode(mode);
    rig.sv.make_detector = nullptr;
    rig.sv.detector_error = error;
    rig.shortcuts.set_handler(make_shortcut_handler(&rig.app));
    ASSERT_TRUE(register_hotkey(rig.app, "Ctrl+M", true));
    rig.shortcuts.press(kDictationKey);
    EXPECT_FALSE(rig.state.is_recording) << mode;
    rig.shortcuts.release(kDictationKey);
    EXPECT_EQ(rig.states(), (std::vector<std::string>{state_json("error", text)})) << mode;
    EXPECT_TRUE(rig.logs.has("recording not started: " + text)) << mode;
    EXPECT_EQ(rig.spawned_count(), 0u) << mode;  // no worker, level meter or job
    EXPECT_FALSE(rig.state.busy) << mode;
    rig.capture.sync();
    EXPECT_TRUE(rig.capture.commands().empty()) << mode;
  }
}

TEST_F(HotkeysTest, QuickPressesOfTheShowKeyLeaveTheBarAsTheSessionIs) {
  // The main loop runs nothing between the presses (it is busy), and the
  // bar still ends shown exactly when the session is on.
  for (int presses = 1; presses <= 4; ++presses) {
    for (int i = 0; i < presses; ++i) tap(kShowKey);
    // Each round begins with the session off, so an odd number of taps leaves it on: three taps go
    // on, off, on. The bar is looked at only after the last tap, because looking runs the posted
    // work.
    EXPECT_EQ(st.session_active, presses % 2 == 1) << presses;
    EXPECT_EQ(bar_visible(), st.session_active.load()) << presses;
    if (st.session_active) tap(kShowKey);  // back to off for the next case
    ASSERT_FALSE(bar_visible());
  }
}

TEST_F(HotkeysTest, AnUnregisteredShortcutDoesNothing) {
  // Calls the handler directly, with a shortcut that is in neither slot.
  handle_hotkey(rig.app, Shortcut{modifier::kAlt, "KeyM"}, true);
  EXPECT_FALSE(st.session_active);
  EXPECT_EQ(rig.events.size(), 0u);
}

TEST_F(HotkeysTest, BarButtonsToggleAndClose) {
  tap(kShowKey);
  bar_mute(rig.app);
  EXPECT_TRUE(st.is_recording);
  bar_close(rig.app);
  EXPECT_FALSE(st.is_recording);
  EXPECT_FALSE(st.session_active);
  EXPECT_FALSE(bar_visible());
  // Closing stopped a recording and left busy set. Running the job clears it, so the last bar_mute
  // is refused for the missing session and not for busy.
  finish_job();
  bar_mute(rig.app);  // session off: nothing
  EXPECT_FALSE(st.is_recording);
}

}  // namespace
}  // namespace selvane::dictation
