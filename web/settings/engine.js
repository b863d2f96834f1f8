// The "Speech engine" card: language, engine choice, fast model, cloud key
// and microphone.
import { LANGUAGES, languageName } from "../lib/languages.js";
import { oneAtATime } from "../lib/one_at_a_time.js";

const KEY_PREFIX = "gsk_";
const SAVED_MS = 1200;
const BUSY_STATES = new Set(["recording", "listening", "transcribing", "pasting"]);

const NOTES = {
  auto: "Picks the best engine for your language and what's available — local when local can do it, Groq for languages the local engines can't handle well.",
  parakeet: "Fastest local engine, English only. Near-instant on modern CPUs; a few seconds per phrase on older computers. Runs fully offline — nothing leaves your computer.",
  whisper: "Local engine, 100+ languages (pick one below). More accurate across languages than Parakeet but slower on CPU. Runs fully offline.",
  groq: "Cloud engine — the fastest option, but your audio is sent to Groq's servers (not private). Needs a free API key; see below.",
};
const ENGINE_LABELS = { parakeet: "Parakeet (local)", whisper: "Whisper (local)", groq: "Groq (cloud)" };

export function engineNote(stored, effective, languageText) {
  const base = Object.hasOwn(NOTES, stored) ? NOTES[stored] : "";
  if (stored === "auto") {
    const label = Object.hasOwn(ENGINE_LABELS, effective) ? ENGINE_LABELS[effective] : effective;
    return `${base} Currently: ${label}.`;
  }
  if (effective !== stored) {
    const instead = effective === "groq" ? "Groq (cloud)" : "Whisper (local)";
    return `${base} Parakeet doesn't support ${languageText} — Selvane uses ${instead} for it instead.`;
  }
  return base;
}

export function setupEngineCard(page) {
  const { el, invoke, env } = page;
  const lang = el("whisper-lang");
  const fast = el("whisper-fast");
  const key = el("groq-key");
  const keySave = el("groq-key-save");
  const mic = el("mic-device");
  const radios = () => page.doc.querySelectorAll('input[name="engine"]');
  // The device names of the list last shown, and the same joined with "|".
  let shownNames = [];
  let lastSignature = "";

  function fillLanguages() {
    for (const [code, name] of LANGUAGES) {
      const option = page.doc.createElement("option");
      option.value = code;
      option.textContent = name;
      lang.appendChild(option);
    }
  }

  function updateEngineDisplay(stored, effective) {
    el("lang-row").style.display = "";
    el("fast-row").style.display = effective === "whisper" && lang.value === "en" ? "" : "none";
    el("groq-row").style.display = stored === "groq" || effective === "groq" ? "" : "none";
    el("eng-note").textContent = engineNote(stored, effective, languageName(lang.value));
  }

  function showKeySaved(saved) {
    const state = el("groq-key-state");
    state.textContent = "";
    if (saved) {
      const mark = page.doc.createElement("span");
      mark.className = "mark-ok";
      mark.textContent = "Saved ✓";
      state.appendChild(mark);
    }
    el("groq-key-saved-hint").style.display = saved ? "block" : "none";
    el("groq-key-howto").style.display = saved ? "none" : "";
    key.placeholder = saved ? "•••••••• (saved)" : `${KEY_PREFIX}…`;
  }

  // Each writes the controls of one setter from the settings the core holds.
  const showLanguage = (settings) => {
    lang.value = settings.language;
  };
  const showFast = (settings) => {
    fast.checked = !!settings.whisper_fast;
  };
  const showEngine = (settings) => {
    for (const radio of radios()) radio.checked = radio.value === settings.engine;
  };
  const showKeyState = (settings) => showKeySaved(!!settings.groq_key);
  // The stored device when the list has it, else "System default".
  const showDevice = (settings) => {
    const stored = settings ? settings.input_device : null;
    mic.value = typeof stored === "string" && stored !== "" && shownNames.includes(stored) ? stored : "";
  };

  function fill(settings) {
    showLanguage(settings);
    showFast(settings);
    key.value = "";
    showKeyState(settings);
  }

  // A change is sent at once; the card then follows what the core reports.
  async function changeThenRefresh(command, args, show) {
    try {
      await page.change(command, args, show);
    } catch {
      return;
    }
    try {
      await page.refreshModelStatus();
    } catch (error) {
      page.showState("error", page.errorText(error));
    }
  }

  async function saveKey() {
    const text = key.value.trim();
    let saved = true;
    try {
      await page.change("set_groq_key", { key: text }, showKeyState);
    } catch {
      saved = false;
    }
    if (saved) {
      keySave.textContent = "Saved ✓";
      showKeySaved(text !== "");
      try {
        await page.refreshModelStatus();
      } catch (error) {
        page.showState("error", page.errorText(error));
      }
    }
    env.setTimeout(() => {
      keySave.textContent = "Save key";
    }, SAVED_MS);
  }

  // The stored device matters only when the select is rebuilt, so an
  // unchanged list asks for nothing more: the settings can be megabytes.
  async function readDevices(force) {
    let devices, settings;
    try {
      if (force) {
        [devices, settings] = await Promise.all([invoke("list_audio_devices"), invoke("get_settings")]);
      } else {
        devices = await invoke("list_audio_devices");
      }
    } catch {
      return;
    }
    const names = Array.isArray(devices) ? devices.map(String) : [];
    const signature = names.join("|");
    // An unchanged list leaves the select alone, so an open drop-down stays open.
    if (!force && signature === lastSignature) return;
    if (!force) {
      try {
        settings = await invoke("get_settings");
      } catch {
        return;
      }
    }
    const changed = !force && lastSignature !== "";
    lastSignature = signature;
    if (changed && mic.value === "" && !BUSY_STATES.has(page.currentState())) {
      // A device came or went while the default is chosen: have the capture
      // reopen the system's default device.
      invoke("set_input_device", { name: null }).catch(() => {});
    }
    mic.textContent = "";
    const add = (value, text) => {
      const option = page.doc.createElement("option");
      option.value = value;
      option.textContent = text;
      mic.appendChild(option);
    };
    add("", "System default");
    for (const name of names) add(name, name);
    shownNames = names;
    showDevice(settings);
  }

  function wire() {
    lang.addEventListener("change", () => changeThenRefresh("set_language", { language: lang.value }, showLanguage));
    for (const radio of radios()) {
      radio.addEventListener("change", () => {
        if (radio.checked) changeThenRefresh("set_engine", { engine: radio.value }, showEngine);
      });
    }
    fast.addEventListener("change", () => changeThenRefresh("set_whisper_fast", { fast: fast.checked }, showFast));
    keySave.addEventListener("click", saveKey);
    mic.addEventListener("change", () => {
      const name = mic.value === "" ? null : mic.value;
      page.change("set_input_device", { name }, showDevice).catch(() => {});
    });
  }

  // One refresh at a time, whoever asks (the timer, a press, start-up): a
  // slow core never gets a second one while the first is unanswered.
  const refreshDevices = oneAtATime(readDevices);

  function watchDevices(intervalMs) {
    mic.addEventListener("mousedown", () => refreshDevices(false));
    env.setInterval(() => refreshDevices(false), intervalMs);
  }

  return { fillLanguages, updateEngineDisplay, showKeySaved, fill, wire, refreshDevices, watchDevices, radios };
}
