// The "Activation" card: dictation mode, the two hotkeys with their in-page
// capture, the pause length and start at login.
import { SUPER_CODES, formatHotkey, hotkeyFromKeyEvent, isEscape } from "../lib/hotkeys.js";

const CAPTURE_MS = 20000;

const TOGGLE_PAUSE_NOTE = "Silence this long stops dictation and types it. Tapping the key again also stops. 0 = disable.";
const MODES = {
  toggle: {
    note: "Tap the dictation key to start; it types when you tap again or after the pause of silence below.",
    pause: true,
    pauseNote: TOGGLE_PAUSE_NOTE,
  },
  continuous: {
    note: "Tap to start; each pause of silence types that segment and keeps listening, until you tap again.",
    pause: true,
    pauseNote: "Silence this long types the current segment, then Selvane keeps listening. 0 = never segment.",
  },
  push_to_talk: {
    note: "Hold the dictation key while you talk; it types the moment you release.",
    pause: false,
    pauseNote: TOGGLE_PAUSE_NOTE,
  },
};

export function setupActivationCard(page) {
  const { el, invoke, env } = page;
  const ignore = () => {};
  const rows = {
    hk: {
      caption: el("hkval"),
      button: el("hk-change"),
      note: el("hk-note"),
      command: "set_hotkey",
      rest: "Brings the Selvane bar up (muted) or hides it.",
      stored: el("hkval").textContent,
    },
    mute: {
      caption: el("mute-hkval"),
      button: el("mute-hk-change"),
      note: el("mute-hk-note"),
      command: "set_mute_hotkey",
      rest: "Tap to start/stop (Toggle, Continuous). Hold to talk (Push-to-talk). Or click the mic on the bar.",
      stored: el("mute-hkval").textContent,
    },
  };
  const autostop = el("autostop");
  const autostart = el("autostart");
  const modeRadios = () => page.doc.querySelectorAll('input[name="dmode"]');
  let capturing = null;
  let captureTimer = null;
  // Each capture's own number: a reply that comes back after its capture
  // ended (or was started anew) leaves the capture of the moment alone.
  let captureId = 0;
  // Super keys held down now: WebKitGTK does not report Super as a modifier
  // of the other keys, so the page follows the key itself.
  const superKeys = new Set();

  function applyDictationMode(mode) {
    const m = Object.hasOwn(MODES, mode) ? MODES[mode] : MODES.toggle;
    el("dmode-note").textContent = m.note;
    el("pause-field").style.display = m.pause ? "" : "none";
    el("pause-note").textContent = m.pauseNote;
  }

  function showMode(settings) {
    for (const radio of modeRadios()) radio.checked = radio.value === settings.dictation_mode;
    applyDictationMode(settings.dictation_mode);
  }
  const showAutostart = (settings) => {
    autostart.checked = !!settings.autostart;
  };
  const showPause = (settings) => {
    const secs = settings.auto_stop_silence_secs;
    autostop.value = typeof secs === "number" ? String(secs) : "";
  };

  function fill(settings) {
    rows.hk.stored = settings.hotkey;
    rows.mute.stored = settings.mute_hotkey;
    rows.hk.caption.textContent = formatHotkey(settings.hotkey);
    rows.mute.caption.textContent = formatHotkey(settings.mute_hotkey);
    showAutostart(settings);
    showMode(settings);
    showPause(settings);
  }

  // After a reply that came when its capture was over: the keys in use are
  // the core's, whatever the reply said (a failed save keeps the new key in
  // use). Rows at rest show them; a row that captures keeps its caption.
  function refreshHotkeyRows() {
    invoke("get_settings").then((settings) => {
      rows.hk.stored = settings.hotkey;
      rows.mute.stored = settings.mute_hotkey;
      for (const row of [rows.hk, rows.mute])
        if (capturing !== row) row.caption.textContent = formatHotkey(row.stored);
    }, ignore);
  }

  function restoreHotkeyRow(row) {
    row.caption.textContent = formatHotkey(row.stored);
    row.caption.classList.remove("capturing");
    row.note.textContent = row.rest;
  }

  // Every way a capture ends comes through here, so the global hotkeys are
  // always registered again.
  function endHotkeyCapture() {
    if (captureTimer !== null) env.clearTimeout(captureTimer);
    captureTimer = null;
    rows.hk.caption.classList.remove("capturing");
    rows.mute.caption.classList.remove("capturing");
    capturing = null;
    invoke("resume_shortcuts").catch(ignore);
  }

  function cancelHotkeyCapture() {
    if (!capturing) return;
    restoreHotkeyRow(capturing);
    endHotkeyCapture();
  }

  function startHotkeyCapture(row) {
    if (capturing && capturing !== row) restoreHotkeyRow(capturing);
    capturing = row;
    captureId += 1;
    if (captureTimer !== null) env.clearTimeout(captureTimer);
    captureTimer = env.setTimeout(cancelHotkeyCapture, CAPTURE_MS);
    invoke("suspend_shortcuts").catch(ignore);
    row.caption.textContent = "press keys…";
    row.caption.classList.add("capturing");
    row.note.textContent = "Listening — press your combo now, or Escape to cancel.";
  }

  function onKey(event) {
    if (SUPER_CODES.has(event.code)) superKeys.add(event.code);
    if (!capturing) return;
    event.preventDefault();
    if (isEscape(event)) {
      cancelHotkeyCapture();
      page.loadSettings().catch(ignore);
      return;
    }
    const accelerator = hotkeyFromKeyEvent(event, superKeys.size > 0);
    if (!accelerator) return;
    const row = capturing;
    const id = captureId;
    const own = () => capturing === row && captureId === id;
    invoke(row.command, { hotkey: accelerator }).then(
      () => {
        row.stored = accelerator;
        if (own()) {
          row.caption.textContent = formatHotkey(accelerator);
          endHotkeyCapture();
          row.note.textContent = "Active now — try it.";
          return;
        }
        if (capturing !== row) row.note.textContent = "Active now — try it.";
        refreshHotkeyRows();
      },
      (error) => {
        if (own()) {
          endHotkeyCapture();
          row.note.textContent = page.errorText(error);
          page.loadSettings().catch(ignore);
          return;
        }
        if (capturing !== row) row.note.textContent = page.errorText(error);
        refreshHotkeyRows();
      },
    );
  }

  function onKeyUp(event) {
    superKeys.delete(event.code);
  }

  function commitPause() {
    const text = String(autostop.value).trim();
    let secs = text === "" ? NaN : Number(text);
    if (!Number.isFinite(secs) || secs < 0) secs = 0;
    secs = secs + 0; // folds -0 into 0
    const shown = String(secs);
    autostop.value = shown;
    // Text typed since is the user's newer work and stays.
    page.change("set_auto_stop", { secs }, (settings) => {
      if (autostop.value === shown) showPause(settings);
    }).catch(ignore);
  }

  function wire() {
    for (const radio of modeRadios()) {
      radio.addEventListener("change", () => {
        if (!radio.checked) return;
        applyDictationMode(radio.value);
        page.change("set_dictation_mode", { mode: radio.value }, showMode).catch(ignore);
      });
    }
    rows.hk.button.addEventListener("click", () => startHotkeyCapture(rows.hk));
    rows.mute.button.addEventListener("click", () => startHotkeyCapture(rows.mute));
    page.win.addEventListener("keydown", onKey, true);
    page.win.addEventListener("keyup", onKeyUp, true);
    page.win.addEventListener("blur", () => {
      superKeys.clear();
      cancelHotkeyCapture();
    });
    page.doc.addEventListener("visibilitychange", () => {
      if (page.doc.visibilityState === "hidden") cancelHotkeyCapture();
    });
    autostop.addEventListener("change", commitPause);
    autostart.addEventListener("change", () => {
      page.change("set_autostart", { enabled: autostart.checked }, showAutostart).catch(ignore);
    });
  }

  return {
    fill,
    wire,
    applyDictationMode,
    startHotkeyCapture: (which) => startHotkeyCapture(rows[which]),
    cancelHotkeyCapture,
    capturing: () => (capturing === rows.hk ? "hk" : capturing === rows.mute ? "mute" : null),
  };
}
