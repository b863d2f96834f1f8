// The update row, the version label's what's-new card and the what's-new
// banner of the settings window. The settings page calls these at its
// start-up (settings.js); the shell's updater does the work.
//
// attachUpdates receives what the pieces work with before any other call:
// { doc, bridge, env } (bridge.updater, bridge.process; env.storage is the
// page's local storage, env.console its console).
import { changelogText } from "./changelog.js";
import { errorText } from "./lib/bridge.js";

const CHECK_TIMEOUT_MS = 10000;
const LAST_SEEN_KEY = "sv.lastSeenVersion";
const GREETED_KEY = "sv.changelogIntroGreeted";


const VERSION_HEADING = /^## (\d+\.\d+\.\d+) - (\d{4}-\d{2}-\d{2})\s*$/;

export function parseChangelog(text) {
  const entries = [];
  let entry = null;
  for (const line of String(text).split("\n")) {
    const m = VERSION_HEADING.exec(line);
    if (m) {
      entry = { version: m[1], date: m[2], items: [] };
      entries.push(entry);
    } else if (line.startsWith("#")) {
      entry = null;
    } else if (entry && line.startsWith("- ")) {
      const item = line.slice(2).trim();
      if (item !== "") entry.items.push(item);
    }
  }
  return entries.filter((e) => e.items.length > 0);
}

const DISMISSABLE = ["available", "upToDate", "error"];

// Starts a shell call at once; a call that throws becomes a rejection.
function attempt(call) {
  try {
    return Promise.resolve(call());
  } catch (error) {
    return Promise.reject(error);
  }
}

// One set of the pieces for one page.
export function createUpdates() {
  let context = null;
  let current = { phase: "idle" };
  let listener = null;
  let pending = null; // the update handle of the last check that found one
  let downloadActive = false;
  let download = null; // { cancelled } of the download under way
  let checkInFlight = false;
  let actionHandler = null;
  let entries = null;

  const el = (id) => context.doc.getElementById(id);
  const logError = (...args) => {
    const c = context && context.env && context.env.console;
    if (c) c.error(...args);
  };

  function attachUpdates(ctx) {
    context = ctx;
  }

  function setUpdateState(state) {
    current = state;
    if (listener) listener(state);
  }

  function onUpdateState(fn) {
    listener = fn;
    fn(current);
  }

  function trimmedNotes(notes) {
    if (typeof notes !== "string") return null;
    const t = notes.trim();
    return t === "" ? null : t;
  }

  async function checkForUpdates(silent) {
    const bridge = context && context.bridge;
    if (!bridge || !bridge.present || !bridge.updater) {
      if (!silent) setUpdateState({ phase: "error", message: "Updates need the desktop app." });
      return;
    }
    if (downloadActive || checkInFlight) return;
    checkInFlight = true;
    if (!silent) setUpdateState({ phase: "checking" });
    try {
      const update = await bridge.updater.check({ timeout: CHECK_TIMEOUT_MS });
      if (downloadActive) return;
      if (update) {
        pending = update;
        setUpdateState({ phase: "available", version: update.version, notes: trimmedNotes(update.notes) });
      } else {
        setUpdateState({ phase: silent ? "idle" : "upToDate" });
      }
    } catch (error) {
      logError("update check failed:", error);
      if (downloadActive) return;
      const text = errorText(error);
      if (text.toLowerCase().includes("fallback platform")) setUpdateState({ phase: silent ? "idle" : "upToDate" });
      else setUpdateState(silent ? { phase: "idle" } : { phase: "error", message: text });
    } finally {
      checkInFlight = false;
    }
  }

  function startUpdateDownload() {
    if (!pending || downloadActive) return;
    const handle = pending;
    // Each download keeps its own cancel mark, so a late answer of a
    // cancelled one never touches a later download's state.
    const run = { cancelled: false };
    download = run;
    downloadActive = true;
    setUpdateState({ phase: "downloading", percent: null });
    let total = 0;
    let received = 0;
    let shown = -1;
    const onEvent = (e) => {
      if (run.cancelled || !e) return;
      if (e.event === "Started") {
        total = e.data && typeof e.data.contentLength === "number" ? e.data.contentLength : 0;
      } else if (e.event === "Progress") {
        received += e.data ? e.data.chunkLength : 0;
        if (total > 0) {
          const percent = Math.min(100, Math.round((received / total) * 100));
          if (percent !== shown) {
            shown = percent;
            setUpdateState({ phase: "downloading", percent });
          }
        }
      }
    };
    attempt(() => handle.download(onEvent)).then(
        () => {
          if (run.cancelled) return;
          setUpdateState({ phase: "ready" });
        },
        (error) => {
          if (run.cancelled) return;
          downloadActive = false;
          setUpdateState({ phase: "error", message: errorText(error) });
        },
      );
  }

  function cancelUpdateDownload() {
    if (current.phase !== "downloading") return;
    if (download) download.cancelled = true;
    downloadActive = false;
    const handle = pending;
    pending = null;
    setUpdateState({ phase: "idle" });
    if (handle) attempt(() => handle.close()).catch(() => {});
  }

  function installUpdateAndRestart() {
    if (current.phase !== "ready" || !pending) return;
    const handle = pending;
    attempt(() => handle.install())
      .then(() => context.bridge.process.restart())
      .catch((error) => setUpdateState({ phase: "error", message: errorText(error) }));
  }

  function dismissUpdateRow() {
    if (current.phase === "error" && downloadActive) setUpdateState({ phase: "ready" });
    else if (DISMISSABLE.includes(current.phase)) setUpdateState({ phase: "idle" });
  }

  function setAction(label, handler) {
    const action = el("update-action");
    if (actionHandler) action.removeEventListener("click", actionHandler);
    actionHandler = () => handler();
    action.addEventListener("click", actionHandler);
    action.textContent = label;
    action.style.display = "";
  }

  function renderUpdateRow(state) {
    const row = el("update-row");
    const text = el("update-text");
    const notes = el("update-notes");
    const action = el("update-action");
    el("update-dismiss").style.display = DISMISSABLE.includes(state.phase) ? "inline-block" : "none";
    if (state.phase === "available" && state.notes !== null && state.notes !== undefined) {
      notes.textContent = state.notes;
      notes.style.display = "block";
    } else {
      notes.style.display = "none";
    }
    switch (state.phase) {
      case "idle":
        row.style.display = "none";
        return;
      case "checking":
        text.textContent = "Checking for updates…";
        action.style.display = "none";
        break;
      case "upToDate":
        text.textContent = "You're up to date.";
        action.style.display = "none";
        break;
      case "available":
        text.textContent = `Selvane ${state.version} available.`;
        setAction("Update and restart", startUpdateDownload);
        break;
      case "downloading":
        text.textContent =
          state.percent === null || state.percent === undefined
            ? "Downloading update…"
            : `Downloading update… ${state.percent}%`;
        setAction("Cancel", cancelUpdateDownload);
        break;
      case "ready":
        text.textContent = "Update downloaded.";
        setAction("Restart now", installUpdateAndRestart);
        break;
      case "error":
        text.textContent = `Update error: ${state.message}`;
        action.style.display = "none";
        break;
      default:
        return;
    }
    row.style.display = "flex";
  }

  function changelogEntries() {
    if (!entries) entries = parseChangelog(changelogText());
    return entries;
  }

  function setChangelogVisible(show) {
    const card = el("changelog-card");
    if (show) {
      card.style.display = "block";
      if (typeof card.scrollIntoView === "function") card.scrollIntoView({ block: "nearest", inline: "nearest" });
    } else {
      card.style.display = "none";
    }
  }

  function buildChangelogCard() {
    const doc = context.doc;
    const list = el("changelog-list");
    for (const entry of changelogEntries()) {
      const box = doc.createElement("div");
      box.className = "cl-entry";
      const heading = doc.createElement("div");
      heading.className = "cl-version";
      heading.textContent = `v${entry.version}`;
      const date = doc.createElement("span");
      date.className = "cl-date";
      date.textContent = entry.date;
      heading.appendChild(date);
      const items = doc.createElement("ul");
      items.className = "cl-items";
      for (const item of entry.items) {
        const li = doc.createElement("li");
        li.textContent = item;
        items.appendChild(li);
      }
      box.appendChild(heading);
      box.appendChild(items);
      list.appendChild(box);
    }
    const toggle = () => setChangelogVisible(el("changelog-card").style.display === "none");
    el("app-version").addEventListener("click", toggle);
    el("whatsnew-link").addEventListener("click", toggle);
    el("changelog-close").addEventListener("click", () => setChangelogVisible(false));
  }

  function showWhatsNewBanner(version) {
    const storage = context.env ? context.env.storage : null;
    const banner = el("whatsnew-banner");
    const write = (key, value) => {
      try {
        storage.setItem(key, value);
      } catch {
        // A full or missing store only means the banner may come again.
      }
    };
    const acknowledge = () => {
      write(LAST_SEEN_KEY, version);
      write(GREETED_KEY, "1");
      banner.style.display = "none";
    };
    el("whatsnew-open").addEventListener("click", () => {
      acknowledge();
      setChangelogVisible(true);
    });
    el("whatsnew-dismiss").addEventListener("click", acknowledge);

    let lastSeen;
    let greeted;
    try {
      lastSeen = storage.getItem(LAST_SEEN_KEY);
      greeted = storage.getItem(GREETED_KEY);
    } catch {
      return;
    }
    const text = el("whatsnew-banner-text");
    if (lastSeen !== null && lastSeen !== undefined && lastSeen !== version) {
      text.textContent = `Updated to v${version} — see what's new.`;
      banner.style.display = "flex";
    } else if (greeted !== "1") {
      text.textContent = "New: click “What’s new” any time to see what changed.";
      banner.style.display = "flex";
    } else {
      write(LAST_SEEN_KEY, version);
    }
  }

  return {
    attachUpdates,
    setUpdateState,
    onUpdateState,
    renderUpdateRow,
    checkForUpdates,
    startUpdateDownload,
    cancelUpdateDownload,
    installUpdateAndRestart,
    dismissUpdateRow,
    parseChangelog,
    changelogEntries,
    buildChangelogCard,
    setChangelogVisible,
    showWhatsNewBanner,
  };
}

// The pieces of the settings window itself.
export const pageUpdates = createUpdates();
