import { test } from "node:test";
import assert from "node:assert/strict";

import { isShown, user, loadPage } from "./fake_dom.mjs";
import { fakeShell, fakeClock, makeEnv, settle, deferred } from "./fake_shell.mjs";
import { startSettingsPage } from "../../web/settings.js";
import { openSettings, banner, fakeCore } from "./settings_harness.mjs";

test("start-up: calls in order; nothing waits; before any reply the banner shows \"starting\"", async () => {
  const doc = loadPage("index.html");
  const clock = fakeClock();
  const shell = fakeShell({});
  const held = new Proxy({}, { has: () => true, get: () => () => new Promise(() => {}) });
  const never = fakeShell(held);
  for (const s of [shell, never]) {
    const d = s === shell ? doc : loadPage("index.html");
    startSettingsPage({ bridge: s.bridge, env: makeEnv(d, clock) });
    await settle();
    const $ = (id) => d.getElementById(id);
    assert.deepEqual(banner($), { state: "", badge: "starting", detail: "" });
    assert.equal($("app-version").textContent, "");
    assert.equal($("app-version").title, "See what's new");
    assert.equal($("whisper-lang").options.length, 100);
  }
  assert.deepEqual(never.calls.map((c) => (c.cmd === "event:listen" ? c.args.event : c.cmd)), [
    "app:version",
    "selvane://state",
    "selvane://download-progress",
    "get_settings",
    "list_audio_devices",
    "get_settings",
    "permission_status",
  ]);
});

test("start-up: get_settings failing leaves the banner at \"starting\" and fetches no status", async () => {
  const { shell, $ } = await openSettings({ replies: { get_settings: () => { throw "unreadable"; } } });
  assert.deepEqual(banner($), { state: "", badge: "starting", detail: "" });
  assert.equal(shell.of("model_status").length, 0);
  assert.equal(shell.of("ai_status").length, 0);
  assert.equal($("hkval").textContent, "…");
});

test("start-up: the version label shows v and the version", async () => {
  const { $ } = await openSettings();
  assert.equal($("app-version").textContent, "v0.1.19");
});

test("state events set class, badge and detail, as text, whatever came before", async () => {
  const { shell, $ } = await openSettings();
  const cases = [
    ["recording", "listening…"],
    ["transcribing", ""],
    ["idle", "typed ✓"],
    ["error", "<img src=x onerror=alert(1)>"],
    ["somethingnew", "odd"],
    ["idle", "not typed — click your text box, then tap ⏎ (or Ctrl+V)"],
  ];
  for (const [state, detail] of cases) {
    shell.emit("selvane://state", { state, detail });
    assert.deepEqual(banner($), { state, badge: state, detail });
    assert.equal($("detail").children.length, 0);
  }
});

test("download progress: known size, unknown size, and ignored outside \"downloading\"", async () => {
  const { shell, $ } = await openSettings();
  const track = $("dl-progress-track");
  const bar = $("dl-progress-bar");
  shell.emit("selvane://state", { state: "downloading", detail: "parakeet" });
  const cases = [
    [{ pct: 37, done_mb: 223.1, total_mb: 602.4 }, "37% · 223.1/602.4 MB", true, "37%"],
    [{ pct: null, done_mb: 12.5, total_mb: null }, "12.5 MB downloaded…", false, "37%"],
    [{ pct: 100, done_mb: 0, total_mb: 0 }, "100% · 0/0 MB", true, "100%"],
    [{ pct: 5, done_mb: 30, total_mb: null }, "30 MB downloaded…", false, "100%"],
  ];
  for (const [payload, detail, shown, width] of cases) {
    shell.emit("selvane://download-progress", payload);
    assert.equal($("detail").textContent, detail);
    assert.equal(isShown(track), shown);
    assert.equal(bar.style.width, width);
  }
  for (const state of ["recording", "idle", "downloadingx"]) {
    shell.emit("selvane://state", { state, detail: "kept" });
    shell.emit("selvane://download-progress", { pct: 50, done_mb: 1, total_mb: 2 });
    assert.equal($("detail").textContent, "kept", state);
  }
});

test("model status: banner texts and the download button", async () => {
  const PK = "Download Parakeet model (~600 MB, one-time)";
  const LABELS = { parakeet: PK, whisper: "Download Whisper model (~75–150 MB, one-time)" };
  const cases = [
    { status: { effective: "groq", loaded: true, exists: true }, state: "idle", detail: "groq ready — press your hotkey and speak", button: false },
    { status: { effective: "groq", loaded: false, exists: false }, state: "error", detail: "enter your Groq API key below to use the groq engine", button: false },
    { status: { effective: "parakeet", loaded: true, exists: true }, state: "idle", detail: "parakeet ready — press your hotkey and speak", button: false },
    { status: { effective: "parakeet", loaded: false, exists: false }, state: "error", detail: "parakeet model not downloaded yet", button: PK },
    { status: { effective: "whisper", loaded: false, exists: false }, state: "error", detail: "whisper model not downloaded yet", button: "Download Whisper model (~75–150 MB, one-time)" },
    { status: { effective: "mystery", loaded: false, exists: false }, state: "error", detail: "mystery model not downloaded yet", button: "Download model" },
  ];
  for (const c of cases) {
    const { $, core, page } = await openSettings({ status: c.status });
    assert.deepEqual(banner($), { state: c.state, badge: c.state, detail: c.detail }, c.detail);
    assert.equal(isShown($("dl")), c.button !== false, c.detail);
    if (c.button) {
      assert.equal($("dl").textContent, c.button);
      assert.equal($("dl").disabled, false);
      assert.equal($("dl").style.display, "inline-block");
    }
    // A model that is present but fails to load can be downloaded again.
    core.status = { effective: c.status.effective, loaded: false, exists: true };
    await page.refreshModelStatus();
    if (c.status.effective !== "groq") {
      assert.deepEqual(banner($), { state: "error", badge: "error", detail: `${c.status.effective} model present but failed to load` });
      assert.equal(isShown($("dl")), true, c.detail);
      assert.equal($("dl").textContent, LABELS[c.status.effective] || "Download model");
      assert.equal($("dl").disabled, false);
    }
  }
});

test("model status: checks the radio of the stored engine and shows the key state for groq", async () => {
  const { $, core, page } = await openSettings({ settings: { engine: "groq", groq_key: false }, status: { effective: "groq", loaded: true, exists: true } });
  assert.equal($("eng-groq").checked, true);
  assert.equal(["eng-auto", "eng-parakeet", "eng-whisper"].some((id) => $(id).checked), false);
  assert.equal($("groq-key-state").textContent, "Saved ✓");
  core.settings.engine = "whisper";
  core.status = { effective: "whisper", loaded: true, exists: true };
  await page.refreshModelStatus();
  assert.equal($("eng-whisper").checked, true);
  assert.equal($("eng-groq").checked, false);
});

test("download: success ends at ready with the button and the track hidden", async () => {
  const d = deferred();
  const { shell, $, core } = await openSettings({ status: { effective: "parakeet", loaded: false, exists: false }, replies: { download_model: () => d.promise } });
  user.click($("dl"));
  await settle();
  assert.equal(isShown($("dl")), false);
  assert.equal($("dl").disabled, true);
  assert.deepEqual(banner($), { state: "downloading", badge: "downloading", detail: "downloading model — this can take a minute…" });
  shell.emit("selvane://state", { state: "downloading", detail: "parakeet" });
  shell.emit("selvane://download-progress", { pct: 37, done_mb: 223.1, total_mb: 602.4 });
  assert.equal(isShown($("dl-progress-track")), true);
  shell.emit("selvane://state", { state: "idle", detail: "model ready" });
  core.status = { effective: "parakeet", loaded: true, exists: true };
  d.resolve("downloaded");
  await settle();
  assert.deepEqual(banner($), { state: "idle", badge: "idle", detail: "parakeet ready — press your hotkey and speak" });
  assert.equal(isShown($("dl")), false);
  assert.equal(isShown($("dl-progress-track")), false);
});

test("download: a failure shows the core's text and brings the button back as it was", async () => {
  const { $, shell } = await openSettings({ status: { effective: "whisper", loaded: false, exists: false }, replies: { download_model: () => { throw "connection reset"; } } });
  const label = $("dl").textContent;
  user.click($("dl"));
  shell.emit("selvane://state", { state: "downloading", detail: "whisper" });
  shell.emit("selvane://download-progress", { pct: 3, done_mb: 1, total_mb: 30 });
  await settle();
  assert.deepEqual(banner($), { state: "error", badge: "error", detail: "connection reset" });
  assert.equal(isShown($("dl")), true);
  assert.equal($("dl").disabled, false);
  assert.equal($("dl").textContent, label);
  assert.equal(isShown($("dl-progress-track")), false);
});

test("download: no model-status refresh offers the button again while our download runs", async () => {
  const d = deferred();
  const { shell, $, core } = await openSettings({ status: { effective: "parakeet", loaded: false, exists: false }, replies: { download_model: () => d.promise } });
  user.click($("dl"));
  await settle();
  // The user switches engine meanwhile; the new engine's model is missing too.
  core.status = { effective: "whisper", loaded: false, exists: false };
  user.click($("eng-whisper"));
  await settle();
  assert.equal($("detail").textContent, "whisper model not downloaded yet");
  assert.equal(isShown($("dl")), false);
  assert.equal(shell.of("download_model").length, 1);
  // Once it has ended the button comes back for the model still missing.
  d.resolve("downloaded");
  await settle();
  assert.equal(isShown($("dl")), true);
  assert.equal($("dl").textContent, "Download Whisper model (~75–150 MB, one-time)");
});

test("permissions: hidden unless relevant and something is missing; polled every 2 s", async () => {
  const { $, core, clock, shell } = await openSettings();
  const card = $("perm-card");
  assert.equal(isShown(card), false);
  const cases = [
    [{ relevant: true, microphone: "denied", accessibility: "granted" }, true, "✗ not granted", "✓ granted"],
    [{ relevant: true, microphone: "granted", accessibility: "Granted" }, true, "✓ granted", "✗ not granted"],
    [{ relevant: true, microphone: "granted", accessibility: "granted" }, false],
    [{ relevant: false, microphone: "denied", accessibility: "denied" }, false],
    [{ relevant: true, microphone: "denied", accessibility: "denied" }, true, "✗ not granted", "✗ not granted"],
    ["fail", false],
  ];
  for (const [reply, shown, mic, ax] of cases) {
    const before = shell.of("permission_status").length;
    if (reply === "fail") {
      shell.reply("permission_status", () => { throw "gone"; });
    } else core.permissions = reply;
    await clock.advance(2000);
    assert.equal(shell.of("permission_status").length, before + 1);
    assert.equal(isShown(card), shown, JSON.stringify(reply));
    if (shown) {
      assert.equal($("perm-mic-state").textContent, mic);
      assert.equal($("perm-ax-state").textContent, ax);
      assert.equal($("perm-mic-state").className, mic.startsWith("✓") ? "mark-ok" : "mark-bad");
    }
  }
});

test("permissions: the buttons open their pane and ignore failures", async () => {
  const { $, shell } = await openSettings({ replies: { open_privacy_settings: () => { throw "nope"; } } });
  user.click($("perm-mic-open"));
  user.click($("perm-ax-open"));
  await settle();
  assert.deepEqual(shell.of("open_privacy_settings").map((c) => c.args), [{ pane: "microphone" }, { pane: "accessibility" }]);
  assert.notEqual($("state").className, "error");
});

test("guide link: a failure shows \"Guide unavailable\" for two seconds", async () => {
  const { $, clock, env, shell } = await openSettings({ replies: { open_guide: () => { throw "guide window missing"; } } });
  user.click($("guide-link"));
  await settle();
  assert.equal($("guide-link").textContent, "Guide unavailable");
  assert.ok(env.logged.some(([kind, first, second]) => kind === "error" && first === "open_guide failed:" && second === "guide window missing"));
  await clock.advance(1999);
  assert.equal($("guide-link").textContent, "Guide unavailable");
  await clock.advance(1);
  assert.equal($("guide-link").textContent, "Guide");
  shell.reply("open_guide", null);
  user.click($("guide-link"));
  await settle();
  assert.equal($("guide-link").textContent, "Guide");
  assert.equal(shell.of("open_guide").length, 2);
});

test("the core's replies are not trusted as markup anywhere they are shown", async () => {
  const evil = "<b>x</b>";
  const { $, page, core } = await openSettings({ devices: [evil], settings: { input_device: evil } });
  assert.equal($("mic-device").options[1].textContent, evil);
  core.status = { effective: evil, loaded: false, exists: false };
  await page.refreshModelStatus();
  assert.equal($("detail").textContent, `${evil} model not downloaded yet`);
  assert.equal($("detail").children.length, 0);
});

test("a state the core sent before the page listened stands over the start-up model status", async () => {
  const HOTKEY = 'hotkey "Ctrl+M" unavailable (BadAccess) — another app may own it — rebind it in Settings';
  const cases = [
    { name: "model loaded", status: { loaded: true, exists: true }, button: false },
    { name: "model missing", status: { loaded: false, exists: false }, button: true },
  ];
  for (const c of cases) {
    const doc = loadPage("index.html");
    const clock = fakeClock();
    const core = fakeCore({ status: c.status });
    const shell = fakeShell(core.replies);
    // Sent during the program's start-up, while the page was still loading.
    shell.emit("selvane://state", { state: "error", detail: HOTKEY });
    const page = startSettingsPage({ bridge: shell.bridge, env: makeEnv(doc, clock) });
    await settle();
    const $ = (id) => doc.getElementById(id);
    assert.equal(shell.of("model_status").length, 1, c.name);
    assert.deepEqual(banner($), { state: "error", badge: "error", detail: HOTKEY }, c.name);
    // The model status still reaches the rest of the frame.
    assert.equal(isShown($("dl")), c.button, c.name);
    assert.equal($("eng-auto").checked, true, c.name);
    // Later refreshes write the banner as always.
    await page.refreshModelStatus();
    assert.equal($("badge").textContent, c.status.loaded ? "idle" : "error", c.name);
    assert.notEqual($("detail").textContent, HOTKEY, c.name);
  }
  // With no state sent before, the start-up model status shows.
  const { $ } = await openSettings();
  assert.deepEqual(banner($), { state: "idle", badge: "idle", detail: "parakeet ready — press your hotkey and speak" });
});

// Each setter whose refusal goes to the banner, and a way to change its
// setting again (the nth time). A refused choice goes back to the one the
// core holds, so a radio is changed to one that is not checked now.
const BANNER_SETTERS = [
  { command: "set_cleanup", change: ($) => user.click($("cleanup")) },
  { command: "set_ai_format", change: ($) => user.click($("ai-format")) },
  { command: "set_autostart", change: ($) => user.click($("autostart")) },
  { command: "set_auto_stop", change: ($, n) => user.commit($("autostop"), String(n + 3)) },
  { command: "set_dictation_mode", change: ($) => user.click($($("dm-continuous").checked ? "dm-ptt" : "dm-continuous")) },
  { command: "set_ai_provider", change: ($) => user.click($($("ai-groq").checked ? "ai-ollama" : "ai-groq")) },
  { command: "set_ollama_model", change: ($) => user.click($("ollama-model-save")) },
  { command: "set_app_styles", change: ($) => user.click($("app-styles-save")) },
  { command: "set_input_device", change: ($, n) => user.select($("mic-device"), n % 2 ? "" : "USB Headset") },
  { command: "set_language", change: ($, n) => user.select($("whisper-lang"), n % 2 ? "en" : "de") },
];

const READY = { state: "idle", badge: "idle", detail: "parakeet ready — press your hotkey and speak" };

async function refuseThenSave(ctx, setter, text, n) {
  const { shell, core, $ } = ctx;
  shell.reply(setter.command, () => { throw text; });
  setter.change($, n);
  await settle();
  assert.deepEqual(banner($), { state: "error", badge: "error", detail: text }, setter.command);
  shell.reply(setter.command, core.replies[setter.command]);
}

test("a setter's error leaves the banner with that setter's next successful save", async () => {
  for (const setter of BANNER_SETTERS) {
    const ctx = await openSettings();
    const { $ } = ctx;
    assert.deepEqual(banner($), READY);
    await refuseThenSave(ctx, setter, "Permission denied (os error 13)", 0);
    setter.change($, 1);
    await settle();
    assert.deepEqual(banner($), READY, setter.command);
  }
});

test("a setter's error stays through other saves and gives way to anything newer", async () => {
  const [cleanup, pause, mode] = ["set_cleanup", "set_auto_stop", "set_dictation_mode"].map(
    (name) => BANNER_SETTERS.find((s) => s.command === name));
  const disk = "No space left on device (os error 28)";
  const large = "pause length out of range: the number of seconds is too large";
  const ctx = await openSettings();
  const { $, shell } = ctx;
  const error = (detail) => ({ state: "error", badge: "error", detail });

  // Another setter's success is not this setting's save.
  await refuseThenSave(ctx, cleanup, disk, 0);
  mode.change($, 0);
  await settle();
  assert.deepEqual(banner($), error(disk));

  // Two errors: each setter's success takes its own away, in any order.
  await refuseThenSave(ctx, pause, large, 0);
  cleanup.change($, 1);
  await settle();
  assert.deepEqual(banner($), error(large), "the later error still stands");
  pause.change($, 1);
  await settle();
  assert.deepEqual(banner($), READY, "and nothing older comes back");

  await refuseThenSave(ctx, cleanup, disk, 2);
  await refuseThenSave(ctx, pause, large, 2);
  pause.change($, 3);
  await settle();
  assert.deepEqual(banner($), error(disk), "the earlier error is uncovered");
  cleanup.change($, 3);
  await settle();
  assert.deepEqual(banner($), READY);

  // What the core said since stays: the error is no longer in the banner.
  await refuseThenSave(ctx, cleanup, disk, 4);
  shell.emit("selvane://state", { state: "recording", detail: "listening…" });
  cleanup.change($, 5);
  await settle();
  assert.deepEqual(banner($), { state: "recording", badge: "recording", detail: "listening…" });
});

test("before the first state, a setter's error gives the banner back as it started", async () => {
  const doc = loadPage("index.html");
  const core = fakeCore();
  const held = deferred();
  const shell = fakeShell({ ...core.replies, model_status: () => held.promise, set_cleanup: () => { throw "busy"; } });
  startSettingsPage({ bridge: shell.bridge, env: makeEnv(doc, fakeClock()) });
  await settle();
  const $ = (id) => doc.getElementById(id);
  user.click($("cleanup"));
  await settle();
  assert.deepEqual(banner($), { state: "error", badge: "error", detail: "busy" });
  shell.reply("set_cleanup", null);
  user.click($("cleanup"));
  await settle();
  assert.deepEqual(banner($), { state: "", badge: "starting", detail: "" });
});
