// Opens the settings page against a fake core: the settings record, the
// model status, the device list and the probes, changed by the setters the
// way the core changes them.
import { loadPage } from "./fake_dom.mjs";
import { fakeShell, fakeClock, makeEnv, settle } from "./fake_shell.mjs";
import { startSettingsPage } from "../../web/settings.js";

export function defaultSettings() {
  return {
    hotkey: "Ctrl+Shift+M",
    mute_hotkey: "Ctrl+M",
    autostart: false,
    dictation_mode: "toggle",
    input_device: null,
    language: "en",
    engine: "auto",
    cleanup: true,
    bar_x: null,
    bar_y: null,
    dictionary: [["selvain", "Selvane"]],
    groq_key: false,
    snippets: [["sign off", "Best,\\nMara"], ["my email", "mara@example.com"]],
    auto_stop_silence_secs: 2,
    whisper_fast: false,
    ai_format: false,
    ai_provider: "ollama",
    ollama_model: "llama3.2:3b",
    app_styles: [["slack", "chat"], ["outlook", "email"]],
  };
}

const STYLES = ["email", "chat", "document", "code", "ticket", "default"];

export function fakeCore(overrides = {}) {
  const core = {
    settings: { ...defaultSettings(), ...(overrides.settings || {}) },
    status: { effective: "parakeet", engine: "auto", exists: true, loaded: true, ...(overrides.status || {}) },
    devices: overrides.devices || ["Built-in Microphone", "USB Headset"],
    permissions: { accessibility: "granted", microphone: "granted", relevant: false },
    ai: { groq_key: false, ollama: true },
  };
  const set = (key) => (args) => {
    core.settings[key] = Object.values(args)[0];
    return null;
  };
  core.replies = {
    "app:version": "0.1.19",
    get_settings: () => structuredClone(core.settings),
    model_status: () => ({ ...core.status, engine: core.settings.engine }),
    list_audio_devices: () => [...core.devices],
    permission_status: () => ({ ...core.permissions }),
    ai_status: () => ({ ...core.ai }),
    open_privacy_settings: null,
    open_guide: null,
    download_model: "downloaded",
    set_engine: (a) => {
      core.settings.engine = a.engine;
      return { ...core.status, engine: a.engine };
    },
    set_language: (a) => {
      core.settings.language = a.language;
      return { exists: core.status.exists };
    },
    set_whisper_fast: (a) => {
      core.settings.whisper_fast = a.fast;
      return { exists: core.status.exists };
    },
    set_groq_key: (a) => {
      core.settings.groq_key = a.key.trim() !== "";
      return { exists: core.status.exists };
    },
    set_input_device: set("input_device"),
    set_hotkey: set("hotkey"),
    set_mute_hotkey: set("mute_hotkey"),
    suspend_shortcuts: null,
    resume_shortcuts: null,
    set_dictation_mode: set("dictation_mode"),
    // As the core: a length a 32-bit float cannot hold is refused, and
    // nothing is stored.
    set_auto_stop: (a) => {
      if (!Number.isFinite(Math.fround(a.secs))) throw "pause length out of range: the number of seconds is too large";
      core.settings.auto_stop_silence_secs = a.secs;
      return null;
    },
    set_autostart: set("autostart"),
    set_cleanup: set("cleanup"),
    set_dictionary: set("dictionary"),
    set_snippets: set("snippets"),
    set_ai_format: set("ai_format"),
    set_ai_provider: set("ai_provider"),
    set_ollama_model: (a) => {
      core.settings.ollama_model = a.model.trim() || "llama3.2:3b";
      return null;
    },
    set_app_styles: (a) => {
      core.settings.app_styles = a.pairs.filter(([k, s]) => k.trim() !== "" && STYLES.includes(s.trim()));
      return null;
    },
    ...(overrides.replies || {}),
  };
  return core;
}

// The page started and every start-up reply in.
export async function openSettings(overrides = {}) {
  const doc = loadPage("index.html");
  const clock = fakeClock();
  const core = fakeCore(overrides);
  const shell = fakeShell(core.replies);
  const env = makeEnv(doc, clock);
  const page = startSettingsPage({ bridge: shell.bridge, env });
  await settle();
  const $ = (id) => doc.getElementById(id);
  return { doc, clock, core, shell, env, page, $ };
}

export const banner = ($) => ({
  state: $("state").className,
  badge: $("badge").textContent,
  detail: $("detail").textContent,
});
