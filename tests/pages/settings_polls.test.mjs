import { test } from "node:test";
import assert from "node:assert/strict";

import { makeEvent } from "./fake_dom.mjs";
import { deferred, settle } from "./fake_shell.mjs";
import { openSettings } from "./settings_harness.mjs";
import { oneAtATime } from "../../web/lib/one_at_a_time.js";

// A core that takes its time (a huge settings file on a busy machine): the
// page's two 2-second timers must not pile calls up behind an unanswered one.
const polls = [
  { name: "permissions", held: "permission_status", sent: ["permission_status"] },
  { name: "microphone list", held: "list_audio_devices", sent: ["list_audio_devices"], press: true },
  // The list changed, so the refresh also asks for the stored device.
  { name: "microphone list, stored device", held: "get_settings", sent: ["list_audio_devices", "get_settings"], press: true, devices: ["USB Headset"] },
];

test("polls: no timer starts a call while its previous one is unanswered", async () => {
  for (const p of polls) {
    const { shell, core, clock, $ } = await openSettings();
    const answers = [];
    shell.reply(p.held, () => {
      const d = deferred();
      answers.push(d);
      return d.promise;
    });
    if (p.devices) core.devices = p.devices;
    shell.clear();
    await clock.advance(2000);
    const sent = () => shell.names().filter((n) => p.sent.includes(n));
    assert.deepEqual(sent(), p.sent, p.name);
    // Long unanswered: no tick and no press on the select sends it again.
    await clock.advance(20000);
    if (p.press) $("mic-device").dispatchEvent(makeEvent("mousedown", { button: 0 }));
    await clock.advance(2000);
    assert.deepEqual(sent(), p.sent, p.name);
    assert.equal(answers.length, 1, p.name);
    // Once answered, the next tick polls again, once.
    const reply = p.held === "get_settings" ? structuredClone(core.settings) : p.held === "list_audio_devices" ? [...core.devices] : { ...core.permissions };
    answers[0].resolve(reply);
    await settle();
    shell.clear();
    await clock.advance(2000);
    assert.equal(shell.of(p.sent[0]).length, 1, p.name);
  }
});

// The page's polls end their failures themselves, so here the guard is
// given runs that fail: a rejection, a throw before any promise.
test("oneAtATime: a failed run reaches its callers and lets the next one start", async () => {
  const fails = [
    ["rejects", () => Promise.reject("gone")],
    ["throws", () => { throw "gone"; }],
  ];
  for (const [how, fail] of fails) {
    let runs = 0;
    let next = fail;
    const poll = oneAtATime(() => {
      runs += 1;
      return next();
    });
    const first = poll();
    const second = poll();
    assert.equal(second, first, `${how}: a call while the run is unanswered gets that run`);
    await assert.rejects(first, (e) => e === "gone", how);
    await assert.rejects(second, (e) => e === "gone", how);
    assert.equal(runs, 1, how);
    next = () => Promise.resolve("back");
    assert.equal(await poll(), "back", how);
    assert.equal(runs, 2, how);
  }
});

test("polls: a failed call does not stop its timer", async () => {
  for (const command of ["permission_status", "list_audio_devices"]) {
    const { shell, clock } = await openSettings();
    shell.reply(command, () => Promise.reject("gone"));
    shell.clear();
    await clock.advance(6000);
    assert.equal(shell.of(command).length, 3, command);
  }
});

test("start-up: an unanswered first call holds its timer back too", async () => {
  for (const command of ["permission_status", "list_audio_devices"]) {
    const { shell, clock } = await openSettings({ replies: { [command]: () => new Promise(() => {}) } });
    await clock.advance(20000);
    assert.equal(shell.of(command).length, 1, command);
  }
});

test("microphone poll: an unchanged list asks for no settings; a changed one reads the device stored now", async () => {
  const { shell, core, clock, $ } = await openSettings({ settings: { input_device: "USB Headset" } });
  shell.clear();
  await clock.advance(10000);
  assert.equal(shell.of("list_audio_devices").length, 5);
  assert.equal(shell.of("get_settings").length, 0);
  // The stored device changed elsewhere meanwhile; the next new list shows it.
  core.settings.input_device = "Webcam";
  core.devices = ["USB Headset", "Webcam"];
  await clock.advance(2000);
  assert.equal(shell.of("get_settings").length, 1);
  assert.equal($("mic-device").value, "Webcam");
});
