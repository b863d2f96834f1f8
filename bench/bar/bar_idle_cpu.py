"""What an idle recording bar costs: the processor time of the program and its
page processes over a stretch with the bar hidden, then with the bar shown
(the show/hide key, so the session is on and muted, nothing recorded).

Run inside a desktop session, on a built program:
  scripts/with-desktop python3 bench/bar/bar_idle_cpu.py build/selvane [seconds] [rounds]
The microphone is a private PulseAudio server's pipe source, fed with silence
in real time (as in the end-to-end rig), so the capture stream is open as it
is on a real desktop. Prints the share of one core for each process group
and the difference that showing the bar makes, round after round (hidden,
then shown), and the means."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
import rig  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def process_tree(root_pid):
    """{pid: (name, utime + stime in ticks)} of root_pid and its descendants."""
    stats = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text[text.rindex(")") + 2:].split()
        stats[int(entry)] = (int(fields[1]), name, int(fields[11]) + int(fields[12]))
    tree, todo = {}, [root_pid]
    while todo:
        pid = todo.pop()
        if pid in stats:
            tree[pid] = (stats[pid][1], stats[pid][2])
            todo.extend(p for p, s in stats.items() if s[0] == pid)
    return tree


def measure(root_pid, seconds):
    """Share of one core over `seconds`, per process name and in total."""
    before = process_tree(root_pid)
    start = time.monotonic()
    time.sleep(seconds)
    after = process_tree(root_pid)
    wall = time.monotonic() - start
    shares = {}
    for pid, (name, ticks) in after.items():
        used = ticks - before.get(pid, (name, 0))[1]
        shares[name] = shares.get(name, 0.0) + used / TICK / wall * 100
    return shares, sum(shares.values())


def show(label, result):
    shares, total = result
    parts = ", ".join(f"{name} {share:.2f}%" for name, share in sorted(shares.items()))
    print(f"{label}: {total:.2f}% of a core ({parts})")


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/selvane"
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 2
    root = tempfile.mkdtemp(prefix="selvane-bench-")
    pulse = rig.PulseServer(root)
    program = rig.Program(binary, root, {"engine": "groq", "groq_api_key": "bench-key"},
                          {"PULSE_SERVER": pulse.address, "SELVANE_UPDATE_ENDPOINT": "http://127.0.0.1:9/latest.json"})
    try:
        if not program.wait_log("Show hotkey", 60):
            raise SystemExit("the program did not register its hotkeys:\n" + program.log_text())
        time.sleep(5)  # the pages finish loading
        # The settings window out of the way, as when the program sits in the
        # tray (without a tray host, closing it minimises it).
        for wid in subprocess.run(["xdotool", "search", "--name", "^Selvane$"], capture_output=True,
                                  text=True).stdout.split():
            subprocess.run(["xdotool", "windowminimize", "--sync", wid], check=False)
        time.sleep(2)
        hidden, shown = [], []
        for _ in range(rounds):
            hidden.append(measure(program.proc.pid, seconds))
            show(f"bar hidden, {seconds:.0f} s", hidden[-1])
            recordings = program.log_text().count("recording start")
            rig.key("ctrl+shift+m")
            if not rig.wait_for(lambda: rig.window_viewable("Selvane window"), 10):
                raise SystemExit("the bar did not come up")
            time.sleep(2)  # the line settles
            shown.append(measure(program.proc.pid, seconds))
            show(f"bar shown and idle, {seconds:.0f} s", shown[-1])
            if program.log_text().count("recording start") != recordings:
                print("  (not idle: a recording started with the bar shown)")
            rig.key("ctrl+shift+m")
            if not rig.wait_for(lambda: not rig.window_viewable("Selvane window"), 10):
                raise SystemExit("the bar did not go away")
            time.sleep(2)
        mean = lambda runs: sum(total for _, total in runs) / len(runs)  # noqa: E731
        print(f"mean over {rounds} rounds: hidden {mean(hidden):.2f}%, shown {mean(shown):.2f}%; "
              f"showing the idle bar adds {mean(shown) - mean(hidden):.2f}% of a core")
    finally:
        program.stop()
        pulse.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
