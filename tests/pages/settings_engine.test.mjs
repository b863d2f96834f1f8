import { test } from "node:test";
import assert from "node:assert/strict";

import { isShown, user, makeEvent } from "./fake_dom.mjs";
import { settle } from "./fake_shell.mjs";
import { openSettings, banner } from "./settings_harness.mjs";
import { engineNote } from "../../web/settings/engine.js";

const AUTO = "Picks the best engine for your language and what's available — local when local can do it, Groq for languages the local engines can't handle well.";
const PARAKEET = "Fastest local engine, English only. Near-instant on modern CPUs; a few seconds per phrase on older computers. Runs fully offline — nothing leaves your computer.";
const WHISPER = "Local engine, 100+ languages (pick one below). More accurate across languages than Parakeet but slower on CPU. Runs fully offline.";
const GROQ = "Cloud engine — the fastest option, but your audio is sent to Groq's servers (not private). Needs a free API key; see below.";

test("language list: 100 entries, auto first, Whisper's order without Cantonese", async () => {
  const { $ } = await openSettings({ settings: { language: "zz" } });
  const options = $("whisper-lang").options;
  assert.equal(options.length, 100);
  assert.deepEqual([options[0].value, options[0].textContent], ["auto", "Auto-detect"]);
  assert.deepEqual([options[1].value, options[1].textContent], ["en", "English"]);
  assert.deepEqual([options[99].value, options[99].textContent], ["su", "Sundanese"]);
  const codes = options.map((o) => o.value);
  assert.equal(new Set(codes).size, 100);
  assert.ok(!codes.includes("yue"));
  assert.deepEqual(codes.slice(83, 89), ["tk", "nn", "mt", "sa", "lb", "my"]);
  assert.equal($("whisper-lang").selectedIndex, -1, "a stored language not in the list selects nothing");
});

test("engine note: stored choice, Currently: for auto, the fallback sentence otherwise", () => {
  const cases = [
    ["auto", "whisper", "English", `${AUTO} Currently: Whisper (local).`],
    ["auto", "parakeet", "English", `${AUTO} Currently: Parakeet (local).`],
    ["auto", "groq", "Urdu", `${AUTO} Currently: Groq (cloud).`],
    ["auto", "other", "English", `${AUTO} Currently: other.`],
    ["parakeet", "parakeet", "English", PARAKEET],
    ["whisper", "whisper", "German", WHISPER],
    ["groq", "groq", "German", GROQ],
    ["parakeet", "whisper", "Japanese", `${PARAKEET} Parakeet doesn't support Japanese — Selvane uses Whisper (local) for it instead.`],
    ["parakeet", "groq", "Japanese", `${PARAKEET} Parakeet doesn't support Japanese — Selvane uses Groq (cloud) for it instead.`],
    ["parakeet", "whisper", "", `${PARAKEET} Parakeet doesn't support  — Selvane uses Whisper (local) for it instead.`],
    ["strange", "strange", "English", ""],
    ["toString", "toString", "English", ""],
  ];
  for (const [stored, effective, language, note] of cases) assert.equal(engineNote(stored, effective, language), note, `${stored}/${effective}`);
});

test("engine display: rows follow the stored and the effective engine and the language", async () => {
  const cases = [
    { settings: { engine: "parakeet", language: "ja", groq_key: false }, status: { effective: "whisper" }, fast: false, groq: false, note: `${PARAKEET} Parakeet doesn't support Japanese — Selvane uses Whisper (local) for it instead.` },
    { settings: { engine: "parakeet", language: "ja", groq_key: true }, status: { effective: "groq" }, fast: false, groq: true, note: `${PARAKEET} Parakeet doesn't support Japanese — Selvane uses Groq (cloud) for it instead.` },
    { settings: { engine: "auto", language: "en" }, status: { effective: "whisper" }, fast: true, groq: false, note: `${AUTO} Currently: Whisper (local).` },
    { settings: { engine: "whisper", language: "de" }, status: { effective: "whisper" }, fast: false, groq: false, note: WHISPER },
    { settings: { engine: "whisper", language: "auto" }, status: { effective: "whisper" }, fast: false, groq: false, note: WHISPER },
    { settings: { engine: "groq", language: "en", groq_key: false }, status: { effective: "groq", loaded: false, exists: false }, fast: false, groq: true, note: GROQ },
    { settings: { engine: "auto", language: "ur" }, status: { effective: "groq" }, fast: false, groq: true, note: `${AUTO} Currently: Groq (cloud).` },
    { settings: { engine: "whisper", language: "xx" }, status: { effective: "whisper" }, fast: false, groq: false, note: WHISPER },
  ];
  for (const c of cases) {
    const { $ } = await openSettings({ settings: c.settings, status: c.status });
    const what = JSON.stringify(c.settings);
    assert.equal(isShown($("lang-row")), true);
    assert.equal(isShown($("fast-row")), c.fast, what);
    assert.equal(isShown($("groq-row")), c.groq, what);
    assert.equal($("eng-note").textContent, c.note, what);
  }
});

test("key-saved display from the settings load", async () => {
  for (const saved of [true, false]) {
    const { $ } = await openSettings({ settings: { groq_key: saved, engine: "groq" }, status: { effective: "groq", exists: saved, loaded: saved } });
    assert.equal($("groq-key-state").textContent, saved ? "Saved ✓" : "");
    assert.equal(isShown($("groq-key-saved-hint")), saved);
    assert.equal(isShown($("groq-key-howto")), !saved);
    assert.equal($("groq-key").placeholder, saved ? "•••••••• (saved)" : "gsk_…");
    assert.equal($("groq-key").value, "");
  }
});

test("language, engine and fast-model changes: command, the value held, then model status; a failure skips it", async () => {
  const cases = [
    ["set_language", ($) => user.select($("whisper-lang"), "de"), { language: "de" }],
    ["set_engine", ($) => user.click($("eng-whisper")), { engine: "whisper" }],
    ["set_whisper_fast", ($) => user.click($("whisper-fast")), { fast: true }],
  ];
  for (const [command, act, args] of cases) {
    for (const fails of [false, true]) {
      const replies = fails ? { [command]: () => { throw "settings.json: read-only file system"; } } : {};
      const { $, shell } = await openSettings({ replies });
      shell.clear();
      act($);
      await settle();
      assert.deepEqual(shell.calls[0], { cmd: command, args });
      assert.deepEqual(shell.names().slice(1), fails ? ["get_settings"] : ["get_settings", "model_status"], command);
      if (fails) assert.deepEqual(banner($), { state: "error", badge: "error", detail: "settings.json: read-only file system" });
    }
  }
});

test("engine radios: only the radio that becomes checked sends", async () => {
  const { $, shell } = await openSettings({ settings: { engine: "parakeet" } });
  assert.equal($("eng-parakeet").checked, true);
  shell.clear();
  user.click($("eng-groq"));
  await settle();
  assert.deepEqual(shell.of("set_engine").map((c) => c.args), [{ engine: "groq" }]);
});

test("a failed model-status refresh after a change shows its text", async () => {
  const { $, shell } = await openSettings();
  shell.reply("model_status", () => { throw "engine lock poisoned"; });
  user.select($("whisper-lang"), "fr");
  await settle();
  assert.equal($("detail").textContent, "engine lock poisoned");
});

test("save key: trimmed key, Saved ✓, key display, status; label back after 1.2 s", async () => {
  const cases = [
    ["  gsk_abc  ", "gsk_abc", true],
    ["   ", "", false],
    ["", "", false],
  ];
  for (const [typed, sent, saved] of cases) {
    const { $, shell, clock } = await openSettings({ settings: { engine: "groq", groq_key: !saved }, status: { effective: "groq", exists: saved, loaded: saved } });
    user.type($("groq-key"), typed);
    shell.clear();
    user.click($("groq-key-save"));
    await settle();
    assert.deepEqual(shell.names(), ["set_groq_key", "get_settings", "model_status"]);
    assert.deepEqual(shell.calls[0].args, { key: sent });
    assert.equal($("groq-key-save").textContent, "Saved ✓");
    assert.equal(isShown($("groq-key-howto")), !saved);
    assert.equal($("groq-key").placeholder, saved ? "•••••••• (saved)" : "gsk_…");
    assert.equal($("groq-key").value, typed, "the input keeps what was typed");
    await clock.advance(1199);
    assert.equal($("groq-key-save").textContent, "Saved ✓");
    await clock.advance(1);
    assert.equal($("groq-key-save").textContent, "Save key");
  }
});

test("save key: a failure shows in the banner and skips the refresh", async () => {
  const { $, shell, clock } = await openSettings({ replies: { set_groq_key: () => { throw "secret store locked"; } } });
  user.type($("groq-key"), "gsk_x");
  shell.clear();
  user.click($("groq-key-save"));
  await settle();
  assert.deepEqual(shell.names(), ["set_groq_key", "get_settings"]);
  assert.equal($("detail").textContent, "secret store locked");
  assert.equal($("groq-key-save").textContent, "Save key");
  await clock.advance(1200);
  assert.equal($("groq-key-save").textContent, "Save key");
});

test("microphone select: the chosen name or null for System default; failures in the banner", async () => {
  const { $, shell, core } = await openSettings();
  user.select($("mic-device"), "USB Headset");
  user.select($("mic-device"), "");
  await settle();
  assert.deepEqual(shell.of("set_input_device").map((c) => c.args), [{ name: "USB Headset" }, { name: null }]);
  assert.equal(shell.of("model_status").length, 1, "nothing is refreshed afterwards");
  // A failed save keeps the choice in the core, so the select keeps it too.
  shell.reply("set_input_device", (a) => {
    core.settings.input_device = a.name;
    throw "disk full";
  });
  user.select($("mic-device"), "Built-in Microphone");
  await settle();
  assert.equal($("detail").textContent, "disk full");
  assert.equal($("mic-device").value, "Built-in Microphone");
});

test("microphone list: the stored device is selected when present, else System default", async () => {
  const cases = [
    [null, ""],
    ["USB Headset", "USB Headset"],
    ["Unplugged Mic", ""],
    ["", ""],
  ];
  for (const [stored, shown] of cases) {
    const { $, shell } = await openSettings({ settings: { input_device: stored } });
    const mic = $("mic-device");
    assert.deepEqual(mic.options.map((o) => [o.value, o.textContent]), [["", "System default"], ["Built-in Microphone", "Built-in Microphone"], ["USB Headset", "USB Headset"]]);
    assert.equal(mic.value, shown, String(stored));
    assert.equal(shell.of("set_input_device").length, 0, "the first list never re-sends the default");
  }
});

test("microphone refresh rule: rebuild on change only; re-send the default only when idle", async () => {
  const steps = [
    // devices, banner state, chosen value, rebuilt?, re-sent?
    { devices: ["Built-in Microphone", "USB Headset"], state: "idle", rebuilt: false, resent: false },
    { devices: ["Built-in Microphone"], state: "idle", rebuilt: true, resent: true },
    { devices: ["Built-in Microphone", "Webcam"], state: "recording", rebuilt: true, resent: false },
    { devices: ["Built-in Microphone"], state: "listening", rebuilt: true, resent: false },
    { devices: ["Built-in Microphone", "USB"], state: "transcribing", rebuilt: true, resent: false },
    { devices: ["Built-in Microphone"], state: "pasting", rebuilt: true, resent: false },
    { devices: ["Built-in Microphone", "USB"], state: "error", rebuilt: true, resent: true },
    { devices: [], state: "idle", rebuilt: true, resent: true },
    { devices: ["USB"], state: "idle", rebuilt: true, resent: false },
    { devices: ["USB"], state: "idle", rebuilt: false, resent: false },
    { devices: ["USB", "Other"], state: "idle", choose: "USB", rebuilt: true, resent: false },
  ];
  const { $, shell, core, clock } = await openSettings();
  const mic = $("mic-device");
  for (const [i, s] of steps.entries()) {
    if (s.choose) user.select(mic, s.choose);
    await settle();
    core.devices = s.devices;
    shell.emit("selvane://state", { state: s.state, detail: "" });
    const marker = mic.options[0];
    shell.clear();
    await clock.advance(2000);
    // The stored device is asked for only when the list changed.
    const asked = s.rebuilt ? ["list_audio_devices", "get_settings"] : ["list_audio_devices"];
    assert.deepEqual(shell.names().filter((n) => n !== "permission_status"), [...asked, ...(s.resent ? ["set_input_device"] : [])], `step ${i}`);
    if (s.resent) assert.deepEqual(shell.of("set_input_device")[0].args, { name: null });
    assert.equal(mic.options[0] !== marker, s.rebuilt, `step ${i}`);
    assert.deepEqual(mic.options.map((o) => o.value), ["", ...s.devices]);
  }
});

test("microphone refresh: a press on the select refreshes; a failed refresh keeps the list", async () => {
  const { $, shell, core } = await openSettings();
  const mic = $("mic-device");
  core.devices = ["New Mic"];
  shell.reply("list_audio_devices", () => { throw "host gone"; });
  shell.clear();
  mic.dispatchEvent(makeEvent("mousedown", { button: 0 }));
  await settle();
  assert.deepEqual(shell.names(), ["list_audio_devices"]);
  assert.deepEqual(mic.options.map((o) => o.value), ["", "Built-in Microphone", "USB Headset"]);
  shell.reply("list_audio_devices", () => [...core.devices]);
  mic.dispatchEvent(makeEvent("mousedown", { button: 0 }));
  await settle();
  assert.deepEqual(mic.options.map((o) => o.value), ["", "New Mic"]);
  assert.equal(shell.of("set_input_device").length, 1, "the list changed while System default was chosen");
});
