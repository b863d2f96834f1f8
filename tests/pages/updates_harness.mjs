// Opens the settings page with its own set of update pieces, a fake of the
// shell's updater (each call answered by the test) and a fake local storage.
import { loadPage } from "./fake_dom.mjs";
import { fakeShell, fakeClock, makeEnv, settle, deferred } from "./fake_shell.mjs";
import { fakeCore } from "./settings_harness.mjs";
import { makeBridge } from "../../web/lib/bridge.js";
import { startSettingsPage } from "../../web/settings.js";
import { createUpdates } from "../../web/updates.js";

export function fakeStorage(initial = {}, { failRead = false, failWrite = false } = {}) {
  const map = new Map(Object.entries(initial));
  const writes = [];
  return {
    map,
    writes,
    getItem(key) {
      if (failRead) throw new Error("SecurityError");
      return map.has(key) ? map.get(key) : null;
    },
    setItem(key, value) {
      writes.push([key, value]);
      if (failWrite) throw new Error("QuotaExceededError");
      map.set(key, String(value));
    },
  };
}

// Every check, download, install and restart waits for the test to answer.
export function fakeUpdater() {
  const u = { checks: [], handles: [], restarts: [] };
  u.handle = (version, notes) => {
    const h = { version, notes, downloads: [], installs: [], closed: 0 };
    h.download = (onEvent) => {
      const d = deferred();
      h.downloads.push({ onEvent, ...d });
      return d.promise;
    };
    h.install = () => {
      const d = deferred();
      h.installs.push(d);
      return d.promise;
    };
    h.close = () => {
      h.closed += 1;
      return Promise.resolve();
    };
    u.handles.push(h);
    return h;
  };
  u.api = {
    check(args) {
      const d = deferred();
      u.checks.push({ args, ...d });
      return d.promise;
    },
  };
  u.process = {
    restart() {
      const d = deferred();
      u.restarts.push(d);
      return d.promise;
    },
  };
  u.lastCheck = () => u.checks[u.checks.length - 1];
  return u;
}

// updaterApi: the shell's updater the page talks to (default: the fake).
export async function openWithUpdater({ storage = fakeStorage(), version = "0.1.19", shellPresent = true, updaterApi } = {}) {
  const doc = loadPage("index.html");
  const clock = fakeClock();
  const core = fakeCore({ replies: { "app:version": version } });
  const shell = fakeShell(core.replies);
  const updater = fakeUpdater();
  shell.api.updater = updaterApi || updater.api;
  shell.api.process = updater.process;
  const bridge = shellPresent ? makeBridge(shell.api) : makeBridge(undefined);
  const env = makeEnv(doc, clock);
  env.storage = storage;
  const updates = createUpdates();
  const states = [];
  const page = startSettingsPage({ bridge, env, updates });
  // Every state the row is given, in order (after the page's own listener).
  updates.onUpdateState((s) => {
    states.push(s);
    updates.renderUpdateRow(s);
  });
  states.length = 0;
  await settle();
  const $ = (id) => doc.getElementById(id);
  const row = () => ({
    shown: $("update-row").style.display === "flex",
    text: $("update-text").textContent,
    notes: $("update-notes").style.display === "block" ? $("update-notes").textContent : null,
    action: $("update-action").style.display === "none" ? null : $("update-action").textContent,
    dismiss: $("update-dismiss").style.display === "inline-block",
  });
  return { doc, env, shell, updater, updates, page, $, row, states, storage };
}

export { settle };
