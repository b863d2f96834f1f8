"""The Parakeet model downloaded in the running program: the settings window
offers the download for a model folder that does not load, the archive comes
from a local server packed the common way (`tar -C dir -czf x.tar.gz .`,
with a README beside the model folder), and the new model loads. Run by
ctest inside scripts/with-desktop."""

import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import rig  # noqa: E402

SELVANE = os.environ.get("SELVANE_BIN", "")
PARAKEET_FIXTURE = os.environ.get("PARAKEET_FIXTURE", "")
FOLDER = "parakeet-tdt-0.6b-v3-int8"

# Test builds run this in the settings page: it reports the banner and the
# download button as they change, and presses the button once the page
# offers the download for a model that is present but does not load.
PROBE = r"""
(function () {
  const dl = document.getElementById("dl");
  const state = document.getElementById("state");
  const detail = document.getElementById("detail");
  if (!dl || !state || !detail) return;
  let last = "";
  let pressed = false;
  const tick = () => {
    const now = `${state.className} | ${detail.textContent} | button ${dl.style.display}`;
    if (now !== last) console.log(`MODEL-CHECK ${now}`);
    last = now;
    if (!pressed && dl.style.display === "inline-block" && !dl.disabled &&
        detail.textContent.endsWith("model present but failed to load")) {
      pressed = true;
      console.log(`MODEL-CHECK press ${dl.textContent}`);
      dl.click();
    }
    setTimeout(tick, 100);
  };
  tick();
})();
"""


class ArchiveServer:
    """Serves one file at /parakeet-v3-int8.tar.gz and counts the requests."""

    def __init__(self, archive):
        self.requests = []
        with open(archive, "rb") as f:
            body = f.read()
        served = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                served.requests.append(self.path)
                if self.path != "/parakeet-v3-int8.tar.gz":
                    self.send_response(404)
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Type", "application/gzip")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/parakeet-v3-int8.tar.gz"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def files_under(top):
    found = []
    for folder, _, names in os.walk(top):
        found += [os.path.relpath(os.path.join(folder, n), top) for n in names]
    return sorted(found)


@unittest.skipUnless(os.environ.get("DISPLAY") and SELVANE and os.path.isdir(PARAKEET_FIXTURE),
                     "needs a desktop session and the Parakeet model fixture")
class ModelDownloadEndToEnd(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="selvane-e2e-dl-")
        self.addCleanup(shutil.rmtree, self.root, True)
        pack = os.path.join(self.root, "pack")
        shutil.copytree(PARAKEET_FIXTURE, os.path.join(pack, FOLDER))
        with open(os.path.join(pack, "README"), "w") as f:
            f.write("the model's licence\n")
        archive = os.path.join(self.root, "parakeet-v3-int8.tar.gz")
        subprocess.run(["tar", "-C", pack, "-czf", archive, "."], check=True)
        self.server = ArchiveServer(archive)
        self.addCleanup(self.server.stop)
        # A model folder that does not load, and what a download cut short left.
        self.broken = os.path.join(self.root, "broken")
        os.makedirs(self.broken)
        with open(os.path.join(self.broken, "config.json"), "w") as f:
            f.write("{}")
        self.leftover = os.path.join(self.root, "leftover")
        os.makedirs(os.path.join(self.leftover, FOLDER))
        with open(os.path.join(self.leftover, FOLDER, "encoder.onnx"), "w") as f:
            f.write("half")
        self.probe = os.path.join(self.root, "probe.js")
        with open(self.probe, "w") as f:
            f.write(PROBE)

    def download_replacing_a_model_that_does_not_load(self, prepare=None):
        """Starts the program on a model folder that does not load, presses the
        download the page offers and checks the new model replaced it.
        Answers the program and its models folder."""
        program = rig.Program(SELVANE, self.root, {"engine": "parakeet", "language": "en"}, {
            "SELVANE_PARAKEET_ARCHIVE_URL": self.server.url,
            "SELVANE_TEST_PROBE_SCRIPT": self.probe,
            "SELVANE_PAGE_CONSOLE": "1",
            "SELVANE_UPDATE_ENDPOINT": "http://127.0.0.1:9/latest.json",
        }, {FOLDER: self.broken, ".download-staging": self.leftover}, prepare)
        self.addCleanup(program.stop)
        data = os.path.join(program.home, ".local", "share", "com.orlenfield.selvane")
        models = os.path.join(data, "models")

        offered = "MODEL-CHECK error | parakeet model present but failed to load | button inline-block"
        self.assertTrue(program.wait_log(offered, 60), program.log_text())
        self.assertTrue(program.wait_log("MODEL-CHECK press Download Parakeet model (~600 MB, one-time)", 10),
                        program.log_text())
        ready = "MODEL-CHECK idle | parakeet ready — press your hotkey and speak | button none"
        self.assertTrue(program.wait_log(ready, 60), program.log_text())

        log = program.log_text()
        self.assertIn("[selvane] engine 'parakeet' loaded", log)
        self.assertIn(f"[selvane] model archive: skipped 1 entry outside {FOLDER}", log)
        self.assertEqual(self.server.requests, ["/parakeet-v3-int8.tar.gz"])
        # The model replaced the broken folder; the staging folder left behind
        # is gone; the README was written nowhere.
        self.assertEqual(files_under(os.path.join(models, FOLDER)), files_under(PARAKEET_FIXTURE))
        self.assertEqual([p for p in files_under(self.root) if os.path.basename(p) == "README"],
                         ["pack/README"])
        return program, models

    def test_archive_with_a_root_entry_and_a_readme_replaces_a_model_that_does_not_load(self):
        _, models = self.download_replacing_a_model_that_does_not_load()
        self.assertEqual(sorted(os.listdir(models)), [FOLDER])

    def test_a_data_folder_reached_through_a_link_gets_the_model_and_leftovers_of_killed_runs_go(self):
        ended = subprocess.Popen(["true"])
        ended.wait()
        disk = os.path.join(self.root, "disk")
        os.makedirs(disk)
        gone, kept = [], []

        def prepare(home):
            # ~/.local/share on another disk, reached through a link.
            share = os.path.join(home, ".local", "share")
            shutil.move(share, os.path.join(disk, "share"))
            os.symlink(os.path.join(disk, "share"), share)
            data = os.path.join(share, "com.orlenfield.selvane")
            updates = os.path.join(home, ".cache", "com.orlenfield.selvane", "updates")
            os.makedirs(updates)

            def plant(path, into):
                with open(path, "w") as f:
                    f.write("left over")
                into.append(path)
            plant(os.path.join(data, f".settings.json.{ended.pid}.0.tmp"), gone)
            plant(os.path.join(data, "models", "ggml-base.part"), gone)
            plant(os.path.join(updates, "selvane-0.1.20.tar.gz.part-Ab12Cd"), gone)
            old = os.path.getmtime(gone[-1]) - 3600
            os.utime(gone[-1], (old, old))
            # A save of a running process, a download that may still run in
            # another instance, and names that are not the program's own.
            plant(os.path.join(data, f".settings.json.{os.getpid()}.0.tmp"), kept)
            plant(os.path.join(updates, "selvane-0.1.21.tar.gz.part-Zz9Yy8"), kept)
            plant(os.path.join(data, "models", "notes.part"), kept)

        program, models = self.download_replacing_a_model_that_does_not_load(prepare)
        self.assertTrue(os.path.islink(os.path.join(program.home, ".local", "share")))
        self.assertEqual(files_under(os.path.join(disk, "share", "com.orlenfield.selvane", "models", FOLDER)),
                         files_under(PARAKEET_FIXTURE))
        self.assertEqual(sorted(os.listdir(models)), sorted([FOLDER, "notes.part"]))
        self.assertTrue(rig.wait_for(lambda: not any(os.path.lexists(p) for p in gone), 10, 0.1),
                        [p for p in gone if os.path.lexists(p)])
        self.assertEqual([p for p in kept if not os.path.isfile(p)], [])
        for path, folder in zip(gone, ["data", "models", "updates"]):
            self.assertIn(f"[selvane] removed {os.path.basename(path)} from the {folder} folder, "
                          "left by an earlier run", program.log_text())


if __name__ == "__main__":
    sys.exit(rig.main(ModelDownloadEndToEnd))
