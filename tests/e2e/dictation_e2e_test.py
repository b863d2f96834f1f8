"""Dictation from key to text, end to end, with the cloud engine served by a
local fake. Run by ctest inside scripts/with-desktop."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import rig  # noqa: E402

SELVANE = os.environ.get("SELVANE_BIN", "")
PASTE_TARGET = os.environ.get("PASTE_TARGET", "")
PARAKEET_FIXTURE = os.environ.get("PARAKEET_FIXTURE", "")
CLIPBOARD_MANAGER = os.environ.get("CLIPBOARD_MANAGER", "")
CLIPBOARD_KEEPER = os.environ.get("CLIPBOARD_KEEPER", "")
BUILD_DIR = os.environ.get("BUILD_DIR", "")
CMAKE = os.environ.get("CMAKE", "cmake")

# The settings page restarts the program, as after an update, once a
# dictation has been typed.
RESTART_AFTER_A_PASTE = r"""(async () => {
  const s = window.selvane;
  if (!s || s.window.label !== "main") return;
  await s.listen("selvane://state", (e) => {
    if (e.payload.state === "idle" && e.payload.detail === "typed \u2713") {
      console.log("PROBE restarting");
      s.process.restart();
    }
  });
})();"""


def settings(mode="toggle", auto_stop=0.0, input_device=None, mute_hotkey=None):
    chosen = {"engine": "groq", "groq_api_key": "rig-key", "language": "en",
              "dictation_mode": mode, "auto_stop_silence_secs": auto_stop, "input_device": input_device}
    if mute_hotkey:
        chosen["mute_hotkey"] = mute_hotkey
    return chosen


@unittest.skipUnless(os.environ.get("DISPLAY") and SELVANE and PASTE_TARGET, "needs a desktop session")
class DictationEndToEnd(unittest.TestCase):
    def setUp(self):
        # Each case has a rig of its own: nothing one leaves behind (an
        # answer not asked for, a crashed sound server, text in the window)
        # reaches the next, and each runs alone.
        self.root = tempfile.mkdtemp(prefix="selvane-e2e-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.pulse = rig.PulseServer(self.root)
        self.addCleanup(self.stop_pulse)
        self.cloud = rig.FakeTranscriptionServer()
        self.addCleanup(self.cloud.stop)
        self.window = rig.TextWindow(PASTE_TARGET)
        self.addCleanup(self.window.stop)

    def stop_pulse(self):
        if self.pulse.proc.poll() is None:
            self.pulse.stop()

    def start(self, engine="groq", models=None, binary=SELVANE, probe=None, **kw):
        chosen = settings(**kw)
        chosen["engine"] = engine
        env = {"SELVANE_GROQ_BASE_URL": self.cloud.url, "PULSE_SERVER": self.pulse.address}
        if probe:
            path = os.path.join(self.root, "probe.js")
            with open(path, "w") as f:
                f.write(probe)
            env["SELVANE_TEST_PROBE_SCRIPT"] = path
        self.program = rig.Program(binary, self.root, chosen, env, models)
        self.addCleanup(self.program.stop)
        self.assertTrue(self.program.wait_log(f"engine '{engine}' loaded", 30), self.program.log_text())
        # The hotkeys are grabbed at the end of start-up; each says so.
        self.assertTrue(self.program.wait_log("registered OK", 30, count=2), self.program.log_text())
        self.window.focus()

    def start_recording(self, press):
        """Presses the dictation key (`press` does it) and waits until the
        recording has started, so that what is said next is heard."""
        started = self.program.log_text().count("recording start")
        press()
        self.assertTrue(self.program.wait_log("recording start", 30, count=started + 1),
                        self.program.log_text())

    def recording_starts(self):
        """Presses the dictation key once; whether a recording started. None
        starts while a stop's job runs, its paste included."""
        started = self.program.log_text().count("recording start")
        rig.key("ctrl+m")
        return self.program.wait_log("recording start", 1, count=started + 1)

    def say(self, text):
        """Says `text` followed by a short pause, and waits until it is all out."""
        self.pulse.say(text)
        self.assertTrue(self.pulse.wait_spoken(), "the speech was not fed to the microphone")

    def pasted(self, predicate, timeout=30):
        ok = self.window.wait_text(predicate, timeout)
        self.assertTrue(ok, f"text window holds {self.window.text!r}\nlog:\n{self.program.log_text()}")

    def clear_window(self):
        self.window.focus()
        if self.window.latest() == "":
            return  # an empty window would report no change to wait for
        rig.key("ctrl+a")
        rig.key("Delete")
        self.window.wait_text(lambda t: t == "", 5)

    def focus_a_desktop(self):
        """A text window that says it is the desktop, focused."""
        desktop = rig.TextWindow(PASTE_TARGET)
        self.addCleanup(desktop.stop)
        subprocess.run(["xprop", "-id", desktop.window_id, "-f", "_NET_WM_WINDOW_TYPE", "32a",
                        "-set", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP"], check=True)
        desktop.focus()
        return desktop

    def say_two_phrases_in_continuous_mode(self):
        self.cloud.answers.put("first phrase")
        self.cloud.answers.put("second phrase")
        self.start_recording(lambda: rig.key("ctrl+m"))
        self.pulse.say("this is the first phrase")
        # The pause after the first phrase ends its segment before the second.
        self.assertTrue(self.program.wait_log("continuous flush", 40), self.program.log_text())
        self.pulse.say("and this is the second phrase")

    def test_toggle_pastes_the_cleaned_text_and_restores_the_clipboard(self):
        self.start()
        self.clear_window()
        keeper = rig.set_clipboard("what was there before")
        self.addCleanup(keeper.terminate)
        self.cloud.answers.put("um hello from the rig")
        self.start_recording(lambda: rig.key("ctrl+m"))
        self.say("hello from the rig")
        rig.key("ctrl+m")
        self.pasted(lambda t: "Hello from the rig" in t)
        self.assertNotIn("um", self.window.text.lower().split())
        self.assertTrue(rig.wait_for(lambda: rig.clipboard() == "what was there before", 10),
                        rig.clipboard())

    def test_a_stop_key_held_half_a_second_still_pastes(self):
        # A person's stop press stays down a moment; the text comes while it
        # is still held, and it lands in the window all the same.
        for mode, hotkey, keys in (("toggle", "Ctrl+M", "ctrl+m"), ("toggle", "Ctrl+Shift+KeyK", "ctrl+shift+k"),
                                   ("toggle", "Super+KeyK", "super+k"), ("continuous", "Ctrl+M", "ctrl+m")):
            with self.subTest(mode=mode, hotkey=hotkey):
                try:
                    self.start(mode=mode, mute_hotkey=hotkey)
                    self.clear_window()
                    self.cloud.answers.put("held a moment")
                    self.start_recording(lambda: rig.key(keys))
                    self.say("held a moment")
                    rig.hold(keys, 0.5)
                    self.pasted(lambda t: "Held a moment" in t)
                    # No key of the hold reached the window, and none is left down.
                    self.assertEqual(self.window.text.strip().rstrip("."), "Held a moment")
                    self.assertEqual(rig.keys_down(), [])
                finally:
                    self.program.stop()

    def paste_with_text_on_the_clipboard(self, text, wait_for_restore=True, **start):
        """Starts the program (`start` as start() takes it) and dictates once
        with `text` on the clipboard: the paste's restore, some 600 ms after
        the text arrives, leaves `text` owned by the program."""
        self.start(**start)
        self.clear_window()
        keeper = rig.set_clipboard(text)
        self.addCleanup(keeper.terminate)
        self.cloud.answers.put("one more phrase")
        self.start_recording(lambda: rig.key("ctrl+m"))
        self.say("one more phrase")
        rig.key("ctrl+m")
        self.pasted(lambda t: "One more phrase" in t)
        if wait_for_restore:
            self.assertTrue(rig.wait_for(lambda: rig.clipboard() == text, 10), rig.clipboard())

    def test_quitting_hands_the_clipboard_to_the_clipboard_manager(self):
        # After a paste the restored text is ours; a clipboard manager keeps
        # it once we are gone (the desktop's own, xfsettingsd, or the test's,
        # which fetches the same way), and no keeper of ours is left. (Without
        # a manager, see the next case.) A quit that comes before the paste's
        # restore waits for it.
        text = "copied before quitting"
        for manager_kind, how in (("test", "SIGTERM"), ("xfsettingsd", "SIGTERM"),
                                  ("xfsettingsd", "tray"), ("xfsettingsd", "SIGTERM before the restore")):
            with self.subTest(manager=manager_kind, quit=how):
                manager = desktop_manager = None
                if manager_kind == "test":
                    manager = subprocess.Popen([CLIPBOARD_MANAGER, "save"], stdout=subprocess.PIPE, text=True)
                    self.assertEqual(manager.stdout.readline(), "ready\n")
                elif manager_kind == "xfsettingsd":
                    desktop_manager = rig.DesktopClipboardManager()
                try:
                    self.paste_with_text_on_the_clipboard(text, wait_for_restore=how != "SIGTERM before the restore")
                    started = time.monotonic()
                    if how == "tray":
                        self.program.tray_quit()
                        self.program.proc.wait(10)
                    else:
                        self.program.stop()  # SIGTERM
                    self.assertEqual(self.program.proc.returncode, 0, self.program.log_text())
                    self.assertLess(time.monotonic() - started, 5)
                    self.assertEqual(rig.clipboard(), text, self.program.log_text())
                    self.assertEqual(rig.processes_running(CLIPBOARD_KEEPER), [])
                    if manager:
                        self.assertEqual(manager.stdout.readline(), "asked\n")
                        self.assertEqual(manager.stdout.readline(), f"saved {len(text)}\n")
                finally:
                    self.program.stop()
                    if manager:
                        manager.terminate()
                        manager.wait()
                        manager.stdout.close()
                    if desktop_manager:
                        desktop_manager.stop()

    def test_without_a_clipboard_manager_the_text_outlives_every_way_out(self):
        # With no clipboard manager, our keeper serves the person's text once
        # we are gone, whichever way: a quit from the tray, SIGTERM, SIGINT,
        # a restart (whose new program leaves the keeper be), and so too the
        # program as installed. Once another program copies, nothing of ours
        # is left (but the restarted program).
        text = "copied before leaving"
        for how in ("tray", "SIGTERM", "SIGINT", "restart", "SIGTERM, installed"):
            with self.subTest(way_out=how):
                binary = SELVANE
                if how.endswith("installed"):
                    prefix = os.path.join(self.root, "installed")
                    subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", prefix], check=True,
                                   stdout=subprocess.DEVNULL)
                    binary = os.path.join(prefix, "bin", "selvane")
                keeper = os.path.join(os.path.dirname(binary), os.path.basename(CLIPBOARD_KEEPER))
                try:
                    self.paste_with_text_on_the_clipboard(
                        text, binary=binary, probe=RESTART_AFTER_A_PASTE if how == "restart" else None)
                    started = time.monotonic()
                    if how == "tray":
                        self.program.tray_quit()
                        self.program.proc.wait(10)
                    elif how == "SIGINT":
                        self.program.proc.send_signal(signal.SIGINT)
                        self.program.proc.wait(10)
                    elif how == "restart":
                        # The new program has started when it has its hotkeys again.
                        self.assertTrue(self.program.wait_log("registered OK", 60, count=4),
                                        self.program.log_text())
                    else:
                        self.program.stop()  # SIGTERM
                    if how != "restart":
                        self.assertEqual(self.program.proc.returncode, 0, self.program.log_text())
                        self.assertLess(time.monotonic() - started, 5)
                    self.assertEqual(rig.clipboard(), text, self.program.log_text())
                    self.assertEqual(len(rig.processes_running(keeper)), 1, self.program.log_text())

                    copier = rig.set_clipboard("another program's copy")
                    self.addCleanup(copier.terminate)
                    self.assertTrue(rig.wait_for(lambda: rig.processes_running(keeper) == [], 10))
                    self.assertEqual(rig.clipboard(), "another program's copy")
                    if how == "restart":
                        self.assertIsNone(self.program.proc.poll(), self.program.log_text())
                finally:
                    self.program.stop()

    def test_a_second_signal_ends_the_exits_wait_at_once(self):
        # A manager that never answers keeps the exit waiting for it; a second
        # signal, of the other kind, ends the process then and there.
        manager = subprocess.Popen([CLIPBOARD_MANAGER, "silent"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(manager.stdout.close)
        self.addCleanup(manager.wait)
        self.addCleanup(manager.terminate)
        self.assertEqual(manager.stdout.readline(), "ready\n")
        self.paste_with_text_on_the_clipboard("copied before quitting")
        self.program.proc.send_signal(signal.SIGTERM)
        self.assertEqual(manager.stdout.readline(), "asked\n")  # the exit waits for its answer
        self.program.proc.send_signal(signal.SIGINT)
        self.program.proc.wait(10)
        self.assertEqual(self.program.proc.returncode, -signal.SIGINT, self.program.log_text())

    def test_dictation_records_again_after_the_sound_server_restarts(self):
        # With the system default and with a chosen microphone: the settings
        # page sends the default again when the device list changes, a chosen
        # device it leaves alone.
        for device in (None, "RigMicrophone"):
            with self.subTest(device=device):
                try:
                    self.start(input_device=device)
                    self.clear_window()
                    keeper = rig.set_clipboard("kept on the clipboard")
                    self.addCleanup(keeper.terminate)
                    # Killed during a recording: what was heard before is still typed.
                    self.cloud.answers.put("heard before the crash")
                    self.start_recording(lambda: rig.key("ctrl+m"))
                    self.say("heard before the crash")
                    self.pulse.crash()
                    self.assertTrue(self.program.wait_log("stream error: ", 20), self.program.log_text())
                    rig.key("ctrl+m")
                    self.pasted(lambda t: "Heard before the crash" in t)
                    # The clipboard is back once the dictation is over.
                    self.assertTrue(rig.wait_for(lambda: rig.clipboard() == "kept on the clipboard", 10),
                                    rig.clipboard())
                    # With a new server up, the next dictation records; nothing
                    # changed in the settings.
                    self.pulse.start_again()
                    self.clear_window()
                    self.cloud.answers.put("typed after the restart")
                    self.start_recording(lambda: rig.key("ctrl+m"))
                    self.say("typed after the restart")
                    rig.key("ctrl+m")
                    self.pasted(lambda t: "Typed after the restart" in t)
                    self.assertIn("reopening the microphone stream", self.program.log_text())
                finally:
                    self.program.stop()
                    if self.pulse.proc.poll() is not None:  # the next device needs a server
                        self.pulse.start_again()

    def test_toggle_stops_by_itself_after_the_pause(self):
        self.start(auto_stop=1.0)
        self.clear_window()
        self.cloud.answers.put("stopped by silence")
        self.start_recording(lambda: rig.key("ctrl+m"))
        self.pulse.say("this recording stops by itself")
        self.pasted(lambda t: "Stopped by silence" in t, timeout=40)

    def test_continuous_mode_pastes_each_phrase_in_order(self):
        self.start(mode="continuous", auto_stop=1.0)
        self.clear_window()
        self.say_two_phrases_in_continuous_mode()
        self.pasted(lambda t: "First phrase" in t and "econd phrase" in t, timeout=40)
        self.assertLess(self.window.text.index("irst phrase"), self.window.text.index("econd phrase"))
        rig.key("ctrl+m")

    def test_silence_before_the_stop_adds_no_words(self):
        # A cloud service given silence makes up words: this one answers
        # every upload after the first with other words. The speech goes out
        # at the pause (a segment, a flush); the person stops seconds later.
        self.cloud.otherwise = "stray words"
        for mode, speech_taken in (("toggle", "segment closed"), ("continuous", "continuous flush")):
            with self.subTest(mode=mode):
                try:
                    self.start(mode=mode, auto_stop=1.0 if mode == "continuous" else 0.0)
                    self.clear_window()
                    uploads = len(self.cloud.requests)
                    self.cloud.answers.put("spoken text")
                    self.start_recording(lambda: rig.key("ctrl+m"))
                    self.pulse.say("this is the spoken text of the dictation", pause=2.5)
                    self.assertTrue(self.program.wait_log(speech_taken, 40), self.program.log_text())
                    self.assertTrue(self.pulse.wait_spoken(), "the speech was not fed to the microphone")
                    rig.key("ctrl+m")
                    self.pasted(lambda t: "Spoken text" in t)
                    # A new recording starts once the stop's job is over, its paste included.
                    self.assertTrue(rig.wait_for(self.recording_starts, 30), self.program.log_text())
                    self.assertEqual(self.window.latest().strip().rstrip("."), "Spoken text",
                                     self.program.log_text())
                    self.assertEqual(len(self.cloud.requests) - uploads, 1, self.program.log_text())
                finally:
                    self.program.stop()

    def test_ctrl_held_across_a_segments_paste_then_m_stops_the_dictation(self):
        # Continuous mode: the person reaches for the stop key, Ctrl first,
        # just as a segment's text is pasted. Their M is still Ctrl+M: it
        # stops the dictation and types nothing.
        self.start(mode="continuous", auto_stop=1.0)
        self.clear_window()
        self.cloud.answers.put("first phrase")
        self.start_recording(lambda: rig.key("ctrl+m"))
        self.pulse.say("this is the first phrase")
        self.assertTrue(self.program.wait_log("continuous flush", 40), self.program.log_text())
        rig.key_down("ctrl")
        try:
            self.assertTrue(self.program.wait_log("-> pasting", 30), self.program.log_text())
            time.sleep(0.3)
            rig.hold("m", 0.15)
        finally:
            rig.key_up("ctrl")
        self.assertTrue(self.program.wait_log("stop -> transcribe", 10), self.program.log_text())
        self.pasted(lambda t: "First phrase" in t)
        self.assertEqual(self.window.text.strip().rstrip("."), "First phrase")
        self.assertEqual(rig.keys_down(), [])

    def test_push_to_talk_pastes_on_release(self):
        self.start(mode="push_to_talk")
        self.clear_window()
        self.cloud.answers.put("held and spoken")
        self.start_recording(lambda: rig.key_down("ctrl+m"))
        self.say("held down while speaking")
        rig.key_up("ctrl+m")
        self.pasted(lambda t: "Held and spoken" in t)

    @unittest.skipUnless(os.path.isdir(PARAKEET_FIXTURE), "needs the Parakeet model fixture")
    def test_local_parakeet_engine_types_what_it_recognised(self):
        # The fixture model answers any speech with the same sentence.
        self.start(engine="parakeet", models={"parakeet-tdt-0.6b-v3-int8": PARAKEET_FIXTURE})
        self.clear_window()
        requests_before = len(self.cloud.requests)
        self.start_recording(lambda: rig.key("ctrl+m"))
        self.say("hello world how are you")
        rig.key("ctrl+m")
        self.pasted(lambda t: "Hello world. How are you?" in t)
        self.assertEqual(len(self.cloud.requests), requests_before)

    def test_show_hide_key_shows_and_hides_the_bar(self):
        self.start()
        self.assertFalse(rig.window_viewable("Selvane window"))
        rig.key("ctrl+shift+m")
        self.assertTrue(rig.wait_for(lambda: rig.window_viewable("Selvane window"), 10))
        # A person's pause between two presses. The first press's release is
        # handled on a thread of its own, and the program shows nothing of it.
        time.sleep(0.3)
        rig.key("ctrl+shift+m")
        self.assertTrue(rig.wait_for(lambda: not rig.window_viewable("Selvane window"), 10))

    def test_desktop_focused_leaves_the_text_on_the_clipboard(self):
        self.start()
        desktop = self.focus_a_desktop()
        self.cloud.answers.put("kept for later")
        self.start_recording(lambda: rig.key("ctrl+m"))
        self.say("kept for later")
        rig.key("ctrl+m")
        self.assertTrue(rig.wait_for(lambda: "Kept for later" in rig.clipboard(), 30),
                        self.program.log_text())
        # Nothing was typed into the desktop: once the job is over, paste and
        # all, a key of the test's is all the window holds when it reports it.
        self.assertTrue(rig.wait_for(self.recording_starts, 30), self.program.log_text())
        rig.key("x")
        self.assertTrue(desktop.wait_text(lambda t: "x" in t, 10), desktop.text)
        self.assertEqual(desktop.latest(), "x")
        self.assertIn("focused target not editable — parking text on clipboard", self.program.log_text())

    def test_continuous_pieces_for_the_desktop_all_stay_on_the_clipboard(self):
        # Each pause parks its piece on the clipboard; a later piece joins
        # the earlier ones there rather than take their place.
        self.start(mode="continuous", auto_stop=1.0)
        self.focus_a_desktop()
        self.say_two_phrases_in_continuous_mode()
        self.assertTrue(self.program.wait_log("continuous flush", 40, count=2), self.program.log_text())
        self.assertTrue(self.program.wait_log("parking text on clipboard", 30, count=2), self.program.log_text())

        def both():
            text = rig.clipboard()
            return "irst phrase" in text and "econd phrase" in text
        self.assertTrue(rig.wait_for(both, 10), f"clipboard holds {rig.clipboard()!r}\n{self.program.log_text()}")
        text = rig.clipboard()
        self.assertLess(text.index("irst phrase"), text.index("econd phrase"))
        rig.key("ctrl+m")
        self.assertTrue(self.program.wait_log("stop -> transcribe", 10), self.program.log_text())

    def test_without_the_voice_detector_model_no_recording_starts(self):
        # A copy of the program with no voice-detector model beside it.
        folder = tempfile.mkdtemp(prefix="no-detector-", dir=self.root)
        binary = shutil.copy2(SELVANE, folder)
        self.start(binary=binary)
        missing = os.path.join(folder, "models", "silero_vad.onnx")
        self.assertIn(f"voice detector unavailable: voice detector model silero_vad.onnx missing (looked for {missing}",
                      self.program.log_text())
        rig.key("ctrl+m")
        refused = "recording not started: installation broken: voice detector model silero_vad.onnx missing"
        self.assertTrue(self.program.wait_log(refused, 10), self.program.log_text())
        log = self.program.log_text()
        self.assertNotIn("unmute -> recording start", log)
        self.assertNotIn("unexpected error", log)
        self.assertEqual(self.program.proc.poll(), None)


if __name__ == "__main__":
    sys.exit(rig.main(DictationEndToEnd))
