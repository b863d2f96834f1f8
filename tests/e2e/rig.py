"""The end-to-end rig: a private PulseAudio server whose pipe source is the
default microphone, a fake cloud transcription endpoint, a text window that
reports what is pasted into it, and the program itself with a fresh HOME.

Needs a desktop session (scripts/with-desktop provides one: Xvfb, openbox,
D-Bus with an unlocked keyring)."""

import argparse
import ctypes
import http.server
import json
import os
import queue
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

RATE = 16000
CHUNK_SECONDS = 0.02


def wait_for(predicate, timeout, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


class PulseServer:
    """A private PulseAudio server with one pipe source, "mic", as default."""

    def __init__(self, root):
        self.dir = os.path.join(root, "pulse")
        os.makedirs(self.dir)
        self.socket = os.path.join(self.dir, "native")
        self.fifo = os.path.join(self.dir, "mic.fifo")
        self.script = os.path.join(self.dir, "server.pa")
        with open(self.script, "w") as f:
            f.write(f"load-module module-native-protocol-unix socket={self.socket} auth-anonymous=1\n")
            f.write("load-module module-null-sink sink_name=speakers\n")
            f.write(f"load-module module-pipe-source source_name=mic file={self.fifo} format=s16le "
                    f"rate={RATE} channels=1 source_properties=device.description=RigMicrophone\n")
            f.write("set-default-source mic\n")
        self.address = f"unix:{self.socket}"
        self._start()

    def _start(self):
        env = {"HOME": self.dir, "PULSE_RUNTIME_PATH": self.dir, "XDG_RUNTIME_DIR": self.dir,
               "PATH": "/usr/bin:/bin"}
        self.proc = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1",
             "--use-pid-file=no", f"--log-target=file:{self.dir}/server.log", "-F", self.script],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for(lambda: os.path.exists(self.socket) and os.path.exists(self.fifo), 10):
            raise RuntimeError("PulseAudio did not start")
        self.speech = queue.Queue()
        self.queued = 0
        self.spoken = 0  # utterances written out whole, with their pause
        self.stopping = False
        self.feeder = threading.Thread(target=self._feed, daemon=True)
        self.feeder.start()

    def _feed(self):
        # The pipe source only produces what is written: keep it fed in real
        # time with silence, and with speech when some is queued.
        chunk = int(RATE * CHUNK_SECONDS) * 2
        fd = os.open(self.fifo, os.O_WRONLY)
        start = time.monotonic()
        sent = 0
        pending = b""
        while not self.stopping:
            if not pending:
                try:
                    pending = self.speech.get_nowait()
                except queue.Empty:
                    pass
            ends_utterance = 0 < len(pending) <= chunk
            piece, pending = (pending[:chunk], pending[chunk:]) if pending else (b"\0" * chunk, b"")
            if len(piece) < chunk:
                piece += b"\0" * (chunk - len(piece))
            try:
                os.write(fd, piece)
            except OSError:
                return
            if ends_utterance:
                self.spoken += 1
            sent += 1
            delay = start + sent * CHUNK_SECONDS - time.monotonic()
            if delay > 0:
                time.sleep(delay)
        os.close(fd)

    def say(self, text, pause=0.5):
        """Queues espeak-ng speech followed by `pause` seconds of silence."""
        raw = speech_pcm(text) + b"\0" * (int(RATE * pause) * 2)
        self.queued += 1
        self.speech.put(raw)

    def wait_spoken(self, timeout=60):
        """Waits until everything said so far, pauses included, has been
        written to the microphone."""
        return wait_for(lambda: self.spoken >= self.queued, timeout)

    def stop(self):
        self.stopping = True
        self.proc.terminate()
        self.proc.wait(10)

    def crash(self):
        """Ends the server as a crash does, without a word to its clients."""
        self.stopping = True
        self.proc.kill()
        self.proc.wait(10)
        self.feeder.join(10)

    def start_again(self):
        """A new server on the same address, as after a restart of the sound
        server; what the killed one left behind is removed first."""
        for path in (self.socket, self.fifo):
            if os.path.exists(path):
                os.unlink(path)
        self._start()


def speech_pcm(text):
    with tempfile.TemporaryDirectory() as d:
        wav = os.path.join(d, "s.wav")
        subprocess.run(["espeak-ng", "-s", "150", "-w", wav, text], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        out = subprocess.run(["sox", wav, "-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16",
                              "-c", "1", "-"], check=True, capture_output=True)
        return out.stdout


class FakeTranscriptionServer:
    """Answers the cloud transcription endpoint with queued texts, after
    checking that the upload is a 16 kHz mono WAV file; once the queue is
    empty, with `otherwise`."""

    def __init__(self):
        self.answers = queue.Queue()
        self.otherwise = ""
        self.requests = []
        rig = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                ok = (self.path == "/openai/v1/audio/transcriptions"
                      and self.headers.get("Authorization") == "Bearer rig-key"
                      and b"RIFF" in body and b"WAVEfmt " in body)
                rig.requests.append({"path": self.path, "ok": ok, "size": len(body)})
                if not ok:
                    self.send_response(400)
                    self.end_headers()
                    return
                try:
                    text = rig.answers.get_nowait()
                except queue.Empty:
                    text = rig.otherwise
                reply = json.dumps({"text": text}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()


class TextWindow:
    def __init__(self, binary):
        self.proc = subprocess.Popen([binary], stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.text = ""
        threading.Thread(target=self._read, daemon=True).start()
        line = self.lines.get(timeout=20)
        if not line.startswith("READY "):
            raise RuntimeError(f"text window said {line!r}")
        self.window_id = line.split()[1]

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def focus(self):
        subprocess.run(["xdotool", "windowactivate", "--sync", self.window_id],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def wait_text(self, predicate, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                line = self.lines.get(timeout=max(0.01, end - time.monotonic()))
            except queue.Empty:
                break
            if self._take(line) and predicate(self.text):
                return True
        return predicate(self.text)

    def _take(self, line):
        if not line.startswith("TEXT "):
            return False
        self.text = line[5:].replace("\\n", "\n").replace("\\\\", "\\")
        return True

    def latest(self):
        """The text as last reported, every report so far read; the window
        reports each change, so this is what it holds once it is still."""
        while True:
            try:
                self._take(self.lines.get_nowait())
            except queue.Empty:
                return self.text

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.proc.stdout.close()


def clipboard():
    out = subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True, text=True,
                         timeout=5)
    return out.stdout


def selection_owner(selection):
    """The window that owns an X selection, 0 for none."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XGetSelectionOwner.restype = ctypes.c_ulong
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        return 0
    owner = x.XGetSelectionOwner(display, x.XInternAtom(display, selection.encode(), 0))
    x.XCloseDisplay(display)
    return owner


class DesktopClipboardManager:
    """xfsettingsd, Debian's Xfce settings daemon, whose clipboard manager
    keeps a leaving program's clipboard. Its settings store (xfconfd) starts
    on the session bus when it asks."""

    def __init__(self):
        env = dict(os.environ, NO_AT_BRIDGE="1")
        self.proc = subprocess.Popen(["xfsettingsd", "--disable-wm-check", "--replace"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for(lambda: selection_owner("CLIPBOARD_MANAGER"), 30):
            self.stop()
            raise RuntimeError("xfsettingsd did not become the clipboard manager")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def gdbus(destination, path, method, *args):
    """Calls a method on the session bus; its reply as gdbus prints it."""
    done = subprocess.run(["gdbus", "call", "--session", "--dest", destination, "--object-path", path,
                           "--method", method, *args], capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        raise RuntimeError(f"{method} failed: {done.stderr.strip()}")
    return done.stdout


def processes_running(path):
    """The processes, not yet ended, that run the program at `path` on this
    display (several desktop sessions may run at once)."""
    program = os.path.realpath(path)
    display = ("DISPLAY=" + os.environ.get("DISPLAY", "")).encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/exe") != program:
                continue
            with open(f"/proc/{entry}/stat") as f:
                if f.read().rpartition(")")[2].split()[0] == "Z":
                    continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if display in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue  # ended meanwhile, or not ours to look at
    return found


def set_clipboard(text):
    p = subprocess.Popen(["xclip", "-selection", "clipboard", "-loops", "0"], stdin=subprocess.PIPE,
                         text=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    p.stdin.write(text)
    p.stdin.close()
    return p


class Program:
    """selvane with a fresh HOME and a settings.json of the test's choice."""

    def __init__(self, binary, root, settings, env, models=None, prepare=None):
        """`prepare`, when given, is called with the home folder once the data
        folder is filled and before the program starts."""
        self.home = os.path.join(root, "home")
        shutil.rmtree(self.home, ignore_errors=True)
        data = os.path.join(self.home, ".local", "share", "com.orlenfield.selvane")
        os.makedirs(data)
        for name, source in (models or {}).items():
            shutil.copytree(source, os.path.join(data, "models", name))
        with open(os.path.join(data, "settings.json"), "w") as f:
            json.dump(settings, f, indent=2)
        if prepare:
            prepare(self.home)
        full_env = dict(os.environ)
        full_env.update(env)
        full_env["HOME"] = self.home
        for key in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
            full_env.pop(key, None)
        self.log_path = os.path.join(root, "selvane.log")
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen([binary], env=full_env, stdout=self.log, stderr=self.log)

    def log_text(self):
        with open(self.log_path) as f:
            return f.read()

    def wait_log(self, needle, timeout, count=1):
        """Waits until the log holds `needle` at least `count` times."""
        return wait_for(lambda: self.log_text().count(needle) >= count, timeout, 0.1)

    def tray_quit(self):
        """Clicks "Quit Selvane" in the tray menu, as a panel does."""
        names = gdbus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames")
        item = re.search(rf"'(org\.kde\.StatusNotifierItem-{self.proc.pid}-\d+)'", names).group(1)
        layout = gdbus(item, "/MenuBar", "com.canonical.dbusmenu.GetLayout", "0", "int32 -1", "@as []")
        quit_id = re.search(r"\((\d+), \{[^}]*'label': <'Quit Selvane'>", layout).group(1)
        gdbus(item, "/MenuBar", "com.canonical.dbusmenu.Event", quit_id, "clicked", "<0>", "0")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


def key(combo):
    subprocess.run(["xdotool", "key", "--clearmodifiers", combo], check=True)


def key_down(combo):
    subprocess.run(["xdotool", "keydown", combo], check=True)


def key_up(combo):
    subprocess.run(["xdotool", "keyup", combo], check=True)


def hold(combo, seconds):
    """Presses `combo` and lets go after `seconds`, as a person does."""
    subprocess.run(["xdotool", "keydown", combo, "sleep", str(seconds), "keyup", combo], check=True)


def keys_down():
    """The keycodes the display has down now."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XQueryKeymap.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the display")
    keys = ctypes.create_string_buffer(32)
    x.XQueryKeymap(display, keys)
    x.XCloseDisplay(display)
    return [code for code in range(256) if keys.raw[code // 8] & (1 << (code % 8))]


def window_viewable(title):
    """Whether a top-level window with exactly this title is mapped."""
    found = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], capture_output=True, text=True)
    for wid in found.stdout.split():
        info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
        if "IsViewable" in info:
            return True
    return False


# What a run whose one case was skipped exits with; ctest's SKIP_RETURN_CODE
# for these tests, so a skip shows as one and not as a pass.
SKIPPED = 77


def case_names(case_class):
    """The cases of a suite, as --case and ctest name them: the test methods'
    names without "test_"."""
    return [n[len("test_"):] for n in unittest.TestLoader().getTestCaseNames(case_class)]


def main(case_class):
    """Runs a suite's cases: all of them, or with --case NAME only that one
    (ctest runs each case on its own, so each has its own time limit and a
    slow one does not hide the others); --list prints the names."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", help="run only this case")
    parser.add_argument("--list", action="store_true", help="print the names of the cases")
    args = parser.parse_args()
    names = case_names(case_class)
    if args.list:
        print("\n".join(names))
        return 0
    if args.case is None:
        chosen = names
    else:
        name = args.case.removeprefix("test_")
        if name not in names:
            print(f"no case {name!r} in {case_class.__name__}; its cases: {', '.join(names)}", file=sys.stderr)
            return 2
        chosen = [name]
    suite = unittest.TestSuite(case_class(f"test_{n}") for n in chosen)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.testsRun != len(chosen):
        print(f"ran {result.testsRun} of {len(chosen)} cases", file=sys.stderr)
        return 1
    if args.case is not None and result.skipped:
        return SKIPPED
    return 0
