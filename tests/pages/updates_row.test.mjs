import { test } from "node:test";
import assert from "node:assert/strict";

import { user } from "./fake_dom.mjs";
import { openWithUpdater, settle } from "./updates_harness.mjs";

const HIDDEN = { shown: false };
const shownPart = (r) => (r.shown ? r : HIDDEN);

test("the silent check at load asks with a 10 s time-out and shows only an update", async () => {
  const cases = [
    ["nothing", (c) => c.resolve(null), HIDDEN],
    ["a failure", (c) => c.reject("network down"), HIDDEN],
    ["no package for this platform", (c) => c.reject("the platform was not found, nor its fallback platform"), HIDDEN],
    [
      "an update",
      (c, u) => c.resolve(u.handle("0.1.20", "  - Faster\n- Smaller  ")),
      { shown: true, text: "Selvane 0.1.20 available.", notes: "- Faster\n- Smaller", action: "Update and restart", dismiss: true },
    ],
  ];
  for (const [what, answer, expected] of cases) {
    const { updater, row, env } = await openWithUpdater();
    assert.equal(updater.checks.length, 1, what);
    assert.deepEqual(updater.checks[0].args, { timeout: 10000 }, what);
    assert.deepEqual(shownPart(row()), HIDDEN, `${what}: hidden while the check runs`);
    answer(updater.checks[0], updater);
    await settle();
    assert.deepEqual(shownPart(row()), expected, what);
    if (what !== "nothing" && what !== "an update")
      assert.ok(env.logged.some((l) => l[1] === "update check failed:"), `${what}: logged`);
  }
});

test("a manual check shows its progress and every kind of answer", async () => {
  const cases = [
    ["nothing", (c) => c.resolve(null), { text: "You're up to date.", action: null, dismiss: true }],
    ["fallback platform in capitals", (c) => c.reject("Platform Missing: No FALLBACK PLATFORM"), { text: "You're up to date.", action: null, dismiss: true }],
    ["a failure", (c) => c.reject("TLS handshake failed"), { text: "Update error: TLS handshake failed", action: null, dismiss: true }],
    ["an Error object", (c) => c.reject(new Error("boom")), { text: "Update error: boom", action: null, dismiss: true }],
    ["an update without notes", (c, u) => c.resolve(u.handle("0.2.0", "   ")), { text: "Selvane 0.2.0 available.", action: "Update and restart", dismiss: true }],
  ];
  for (const [what, answer, expected] of cases) {
    const { updater, row, $ } = await openWithUpdater();
    updater.checks[0].resolve(null);
    await settle();
    user.click($("check-updates"));
    assert.deepEqual(row(), { shown: true, text: "Checking for updates…", notes: null, action: null, dismiss: false }, what);
    answer(updater.lastCheck(), updater);
    await settle();
    assert.deepEqual(row(), { shown: true, notes: null, ...expected }, what);
    // "×" hides it again.
    user.click($("update-dismiss"));
    assert.equal(row().shown, false, what);
  }
});

test("outside the desktop app only the manual check says so", async () => {
  const { updater, row, $ } = await openWithUpdater({ shellPresent: false });
  assert.equal(updater.checks.length, 0);
  assert.equal(row().shown, false);
  user.click($("check-updates"));
  assert.equal(row().text, "Update error: Updates need the desktop app.");
});

test("one check at a time: the button during the silent check is ignored", async () => {
  const { updater, row, $ } = await openWithUpdater();
  user.click($("check-updates"));
  assert.equal(updater.checks.length, 1);
  assert.equal(row().shown, false);
  updater.checks[0].resolve(null);
  await settle();
  assert.equal(row().shown, false, "the silent check's rules decide");
  user.click($("check-updates"));
  assert.equal(updater.checks.length, 2);
});

async function available() {
  const page = await openWithUpdater();
  const handle = page.updater.handle("0.1.20", "notes");
  page.updater.checks[0].resolve(handle);
  await settle();
  return { ...page, handle };
}

test("download progress: percentages as whole numbers, only when they change, never above 100", async () => {
  const cases = [
    ["1000 bytes in 4, 1, 1", 1000, [4, 1, 1], [null, 0, 1]],
    ["no total", undefined, [10, 20, 30], [null]],
    ["halves round up", 200, [1], [null, 1]],
    ["more than announced", 10, [6, 6, 6], [null, 60, 100]],
  ];
  for (const [what, total, chunks, percents] of cases) {
    const { handle, states, $ } = await available();
    states.length = 0;
    user.click($("update-action"));
    const { onEvent } = handle.downloads[0];
    onEvent({ event: "Started", data: total === undefined ? {} : { contentLength: total } });
    for (const chunkLength of chunks) onEvent({ event: "Progress", data: { chunkLength } });
    onEvent({ event: "Finished" });
    assert.deepEqual(states.map((s) => s.percent), percents, what);
    assert.ok(states.every((s) => s.phase === "downloading"), what);
  }
});

test("the row's text and button while downloading, when ready, and the restart", async () => {
  const { handle, row, updater, $ } = await available();
  user.click($("update-action"));
  assert.deepEqual(row(), { shown: true, text: "Downloading update…", notes: null, action: "Cancel", dismiss: false });
  handle.downloads[0].onEvent({ event: "Started", data: { contentLength: 200 } });
  handle.downloads[0].onEvent({ event: "Progress", data: { chunkLength: 90 } });
  assert.equal(row().text, "Downloading update… 45%");
  handle.downloads[0].resolve();
  await settle();
  assert.deepEqual(row(), { shown: true, text: "Update downloaded.", notes: null, action: "Restart now", dismiss: false });

  // Checks do nothing from now on.
  user.click($("check-updates"));
  assert.equal(updater.checks.length, 1);

  user.click($("update-action"));
  assert.equal(handle.installs.length, 1);
  assert.equal(updater.restarts.length, 0, "restart waits for the install");
  handle.installs[0].resolve();
  await settle();
  assert.equal(updater.restarts.length, 1);
});

test("a failed install can be retried after \"×\"", async () => {
  const { handle, row, updater, $ } = await available();
  user.click($("update-action"));
  handle.downloads[0].resolve();
  await settle();
  user.click($("update-action"));
  handle.installs[0].reject("cannot switch to the update: Permission denied");
  await settle();
  assert.deepEqual(row(), { shown: true, text: "Update error: cannot switch to the update: Permission denied", notes: null, action: null, dismiss: true });
  assert.equal(updater.restarts.length, 0);
  user.click($("check-updates"));
  assert.equal(updater.checks.length, 1, "no check while the download waits");
  user.click($("update-dismiss"));
  assert.equal(row().text, "Update downloaded.");
  assert.equal(row().action, "Restart now");
  user.click($("update-action"));
  assert.equal(handle.installs.length, 2);
});

test("a failed restart shows its text; \"Restart now\" then installs and restarts again", async () => {
  const { handle, row, updater, $ } = await available();
  user.click($("update-action"));
  handle.downloads[0].resolve();
  await settle();
  user.click($("update-action"));
  handle.installs[0].resolve();
  await settle();
  assert.equal(updater.restarts.length, 1);
  updater.restarts[0].reject("cannot start /opt/selvane/selvane-0.1.20/bin/selvane: Permission denied");
  await settle();
  assert.deepEqual(row(), {
    shown: true,
    text: "Update error: cannot start /opt/selvane/selvane-0.1.20/bin/selvane: Permission denied",
    notes: null,
    action: null,
    dismiss: true,
  });
  user.click($("update-dismiss"));
  assert.equal(row().action, "Restart now");
  user.click($("update-action"));
  assert.equal(handle.installs.length, 2);
  handle.installs[1].resolve();
  await settle();
  assert.equal(updater.restarts.length, 2);
});

test("a failed download shows its text and lets the user check again at once", async () => {
  const { handle, row, updater, $ } = await available();
  user.click($("update-action"));
  handle.downloads[0].reject("the update was signed by a different key than the one this program trusts");
  await settle();
  assert.equal(row().text, "Update error: the update was signed by a different key than the one this program trusts");
  user.click($("update-dismiss"));
  assert.equal(row().shown, false);
  user.click($("check-updates"));
  assert.equal(updater.checks.length, 2);
});

test("cancel hides the row at once, releases the handle and swallows the late answer", async () => {
  for (const late of ["resolve", "reject"]) {
    const { handle, row, updater, $ } = await available();
    user.click($("update-action"));
    const download = handle.downloads[0];
    user.click($("update-action"));
    assert.equal(row().shown, false, late);
    await settle();
    assert.equal(handle.closed, 1, late);
    download.onEvent({ event: "Progress", data: { chunkLength: 5 } });
    download[late]("cancelled");
    await settle();
    assert.equal(row().shown, false, `${late}: nothing shown`);
    user.click($("check-updates"));
    assert.equal(updater.checks.length, 2, `${late}: checking works again`);
    assert.equal(row().text, "Checking for updates…");
  }
});

test("a check answering during a download changes nothing", async () => {
  for (const answer of [(c, u) => c.resolve(u.handle("0.1.21", null)), (c) => c.resolve(null), (c) => c.reject("offline")]) {
    const { handle, row, updater, $, updates } = await available();
    user.click($("check-updates"));
    assert.equal(updater.checks.length, 2);
    // The pending update's download starts while that check is out.
    updates.startUpdateDownload();
    assert.equal(row().text, "Downloading update…");
    answer(updater.checks[1], updater);
    await settle();
    assert.equal(row().text, "Downloading update…");
    handle.downloads[0].resolve();
    await settle();
    assert.equal(row().text, "Update downloaded.");
  }
});

test("dismissing an available update keeps its handle", async () => {
  const { row, updates, $ } = await available();
  user.click($("update-dismiss"));
  assert.equal(row().shown, false);
  updates.setUpdateState({ phase: "available", version: "0.1.20", notes: null });
  user.click($("update-action"));
  assert.equal(row().text, "Downloading update…");
});

test("notes are shown as text, with their line breaks", async () => {
  const { updater, $, row } = await openWithUpdater();
  updater.checks[0].resolve(updater.handle("0.1.20", "<b>bold</b>\nsecond line"));
  await settle();
  assert.equal(row().notes, "<b>bold</b>\nsecond line");
  assert.equal($("update-notes").children.length, 0);
});
