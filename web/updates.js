// The update row, the version label's what's-new card and the what's-new
// banner of the settings window. The settings page calls these at its
// start-up (settings.js); the shell's updater does the work.
//
// attachUpdates receives what the pieces work with before any other call:
// { doc, bridge, env } (bridge.updater, bridge.process; env.storage is the
// page's local storage, env.console its console).
import { errorText } from "./lib/bridge.js";

const CHECK_TIMEOUT_MS = 10000;
const LAST_SEEN_KEY = "sv.lastSeenVersion";
const GREETED_KEY = "sv.changelogIntroGreeted";

// Newest first. Each release's section is also its update's notes.
const CHANGELOG = [
  "# Changelog",
  "",
  "What changed in each release of Selvane. Each release's section below is also published as that release's update notes.",
  "",
  "- Newest release first.",
  "- One heading per release: the version, then the date.",
  "- One line per change, written for the people who use Selvane.",
  "",
  "## 0.1.19 - 2026-07-24",
  "",
  "- A full user guide now lives inside Selvane: click \"Guide\" at the top of the settings window and it opens in its own window.",
  "- The guide explains every feature in detail, from the two hotkeys to troubleshooting.",
  "- It ships with the program, so it works offline and always matches the version you have installed.",
  "",
  "## 0.1.18 - 2026-07-24",
  "",
  "- New: AI formatting (off by default) rewrites a dictation to suit the app you are typing into.",
  "- Say an instruction at the end of a dictation, like \"make it formal\", and it is applied and removed from the text.",
  "- Formatting runs locally through Ollama by default; you can switch it to Groq in Settings.",
  "- When formatting is unavailable or fails, your plain dictation is typed exactly as before.",
  "- Apps without a style and dictations without an instruction skip formatting entirely, with no delay.",
  "- Fixed: instructions after Urdu, Arabic or Persian dictation are now recognised, even when the clause ends with its own comma and full stop.",
  "",
  "## 0.1.17 - 2026-07-24",
  "",
  "- The \"Auto\" engine is now the default and picks the fastest engine for your language and your computer.",
  "- Languages the fast local engine can't handle now switch to Groq when you have a key, or to the multilingual model when you don't.",
  "- Older or slower computers get a lighter English model automatically.",
  "- Whisper is faster on Apple Silicon Macs, using the GPU.",
  "- Language now sits above Engine in the settings, since it drives the choice.",
  "- Mac permissions are no longer lost after an update.",
  "",
  "## 0.1.16 - 2026-07-23",
  "",
  "- A \"What's new\" link in the header.",
  "- A one-time greeting after an update or a fresh install points you to what changed.",
  "",
  "## 0.1.15 - 2026-07-23",
  "",
  "- A what's-new panel: click the version number to see what changed.",
  "- A short note appears after an update has been installed.",
  "- Release notes are shown before you install an update.",
  "",
  "## 0.1.14 - 2026-07-23",
  "",
  "- Whisper transcription is up to nine times faster: real-time Urdu on a typical laptop.",
  "- Faster model benchmarking before each release.",
  "",
  "## 0.1.13 - 2026-07-23",
  "",
  "- Fixed a crash at launch on many AMD and older Intel machines.",
  "- Better Urdu and Arabic-script dictation: clean-up keeps right-to-left text intact and handles Arabic punctuation.",
  "- The bar shows right-to-left languages properly.",
  "- The fast tiny model is now English-only.",
  "",
  "## 0.1.12 - 2026-07-22",
  "",
  "- Dictated text is never lost: with no text box focused it stays on the clipboard and the bar tells you so.",
  "- A new insert button on the bar types your last dictation again.",
  "- Hotkey changes take effect reliably, even when the settings window is closed in the middle of a change.",
  "",
  "## 0.1.11 - 2026-07-22",
  "",
  "- Model downloads show live progress in percent and MB.",
  "",
  "## 0.1.10 - 2026-07-17",
  "",
  "- The bar has clean edges, without a faint halo.",
  "- Hotkey capture now receives the key combination instead of waiting forever.",
  "",
  "## 0.1.9 - 2026-07-17",
  "",
  "- A fast tiny Whisper model option, about twice as fast.",
  "- Dictated words no longer appear in Selvane's own window.",
  "- A \"Saved\" badge shows when your Groq key is stored.",
  "- No more invented sign-offs after silence.",
  "- The first macOS build, for Intel and Apple Silicon.",
  "",
  "## 0.1.7 - 2026-07-14",
  "",
  "- Choose your microphone in the settings.",
  "- Dictation modes: Toggle, Continuous and Push-to-talk.",
  "",
  "## 0.1.6 - 2026-07-13",
  "",
  "- Dictation stops by itself after a pause of silence.",
  "- A persistent bar that can be muted, with a mic button and a hotkey of its own.",
  "- Start at login.",
  "- Multilingual Whisper with a picker of over 100 languages.",
  "- A redesigned settings window.",
  "",
  "## 0.1.3 - 2026-07-12",
  "",
  "- Selvane updates itself: it checks at launch, and a \"Check for updates\" button sits in the settings window.",
  "",
  "## 0.1.2 - 2026-07-12",
  "",
  "- The Groq cloud engine, with your own free API key.",
  "- Snippets: say a trigger phrase and it expands into a saved template.",
  "",
  "## 0.1.1 - 2026-07-11",
  "",
  "- First Windows release: hotkey dictation into any app, the floating voice bar, the local Parakeet engine, the Whisper option, clean-up rules, a personal dictionary and voice commands.",
  "",
].join("\r\n");

export const changelogText = () => CHANGELOG;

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

// One set of the pieces for one page; the page module below uses the first.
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
    if (!entries) entries = parseChangelog(CHANGELOG);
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
    attachedContext: () => context,
  };
}

const page = createUpdates();
export const {
  attachUpdates,
  setUpdateState,
  onUpdateState,
  renderUpdateRow,
  checkForUpdates,
  startUpdateDownload,
  cancelUpdateDownload,
  installUpdateAndRestart,
  dismissUpdateRow,
  changelogEntries,
  buildChangelogCard,
  setChangelogVisible,
  showWhatsNewBanner,
  attachedContext,
} = page;
