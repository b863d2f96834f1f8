import { test } from "node:test";
import assert from "node:assert/strict";

import { loadPage, user } from "./fake_dom.mjs";
import { fakeShell, fakeClock, makeEnv, settle } from "./fake_shell.mjs";
import { startSettingsPage } from "../../web/settings.js";
import { fakeStorage, openWithUpdater } from "./updates_harness.mjs";
import { changelogText } from "../../web/changelog.js";
import { createUpdates, parseChangelog } from "../../web/updates.js";

const GREETING = "New: click “What’s new” any time to see what changed.";

test("the banner for each state of the two storage keys", async () => {
  const cases = [
    ["first run", {}, GREETING, []],
    ["updated", { "sv.lastSeenVersion": "0.1.18", "sv.changelogIntroGreeted": "1" }, "Updated to v0.1.19 — see what's new.", []],
    ["stored version newer", { "sv.lastSeenVersion": "0.2.0", "sv.changelogIntroGreeted": "1" }, "Updated to v0.1.19 — see what's new.", []],
    ["updated, never greeted", { "sv.lastSeenVersion": "0.1.18" }, "Updated to v0.1.19 — see what's new.", []],
    ["same version, greeted", { "sv.lastSeenVersion": "0.1.19", "sv.changelogIntroGreeted": "1" }, null, [["sv.lastSeenVersion", "0.1.19"]]],
    ["greeted, no version stored", { "sv.changelogIntroGreeted": "1" }, null, [["sv.lastSeenVersion", "0.1.19"]]],
    ["greeted with another value", { "sv.lastSeenVersion": "0.1.19", "sv.changelogIntroGreeted": "yes" }, GREETING, []],
  ];
  for (const [what, stored, text, writes] of cases) {
    const storage = fakeStorage(stored);
    const { $ } = await openWithUpdater({ storage });
    const shown = $("whatsnew-banner").style.display === "flex";
    assert.equal(shown ? $("whatsnew-banner-text").textContent : null, text, what);
    assert.deepEqual(storage.writes, writes, what);
  }
});

test("both banner buttons store the acknowledgement and hide it; only one opens the card", async () => {
  for (const [button, cardShown] of [["whatsnew-open", true], ["whatsnew-dismiss", false]]) {
    const storage = fakeStorage();
    const { $ } = await openWithUpdater({ storage });
    user.click($(button));
    assert.equal($("whatsnew-banner").style.display, "none", button);
    assert.deepEqual(Object.fromEntries(storage.map), { "sv.lastSeenVersion": "0.1.19", "sv.changelogIntroGreeted": "1" }, button);
    assert.equal($("changelog-card").style.display === "block", cardShown, button);
    // The next load of the same version shows nothing.
    const again = await openWithUpdater({ storage });
    assert.notEqual(again.$("whatsnew-banner").style.display, "flex", button);
  }
});

test("storage that cannot be read shows no banner; failing writes still hide it", async () => {
  const unreadable = await openWithUpdater({ storage: fakeStorage({}, { failRead: true }) });
  assert.notEqual(unreadable.$("whatsnew-banner").style.display, "flex");
  const missing = await openWithUpdater({ storage: null });
  assert.notEqual(missing.$("whatsnew-banner").style.display, "flex");

  const storage = fakeStorage({}, { failWrite: true });
  const { $ } = await openWithUpdater({ storage });
  assert.equal($("whatsnew-banner").style.display, "flex");
  user.click($("whatsnew-open"));
  assert.equal($("whatsnew-banner").style.display, "none");
  assert.equal(storage.writes.length, 2, "the second write is tried after the first failed");
  assert.equal($("changelog-card").style.display, "block");
});

test("a failed version query leaves the label empty and shows no banner", async () => {
  const doc = loadPage("index.html");
  const shell = fakeShell({ "app:version": () => { throw "no version"; } });
  const env = makeEnv(doc, fakeClock());
  env.storage = fakeStorage();
  startSettingsPage({ bridge: shell.bridge, env, updates: createUpdates() });
  await settle();
  assert.equal(doc.getElementById("app-version").textContent, "");
  assert.notEqual(doc.getElementById("whatsnew-banner").style.display, "flex");
  assert.deepEqual(env.storage.writes, []);
  user.click(doc.getElementById("whatsnew-link"));
  assert.equal(doc.getElementById("changelog-card").style.display, "block", "the card can still be opened");
});

test("the card lists the 16 releases, newest first, items as text", async () => {
  const { $ } = await openWithUpdater();
  const list = $("changelog-list");
  const entries = list.children;
  assert.equal(entries.length, 16);
  const versions = entries.map((e) => e.querySelector(".cl-version").childNodes[0].textContent);
  assert.deepEqual(versions, [
    "v0.1.19", "v0.1.18", "v0.1.17", "v0.1.16", "v0.1.15", "v0.1.14", "v0.1.13", "v0.1.12",
    "v0.1.11", "v0.1.10", "v0.1.9", "v0.1.7", "v0.1.6", "v0.1.3", "v0.1.2", "v0.1.1",
  ]);
  assert.equal(entries[0].querySelector(".cl-date").textContent, "2026-07-24");
  assert.equal(entries[15].querySelector(".cl-date").textContent, "2026-07-11");
  const counts = entries.map((e) => e.querySelectorAll(".cl-items li").length);
  assert.deepEqual(counts, [3, 6, 6, 2, 3, 2, 4, 3, 1, 2, 5, 2, 5, 1, 2, 1]);
  assert.equal(entries.every((e) => e.className === "cl-entry"), true);
});

test("the version label and the link toggle the card; its × hides it", async () => {
  const { $ } = await openWithUpdater();
  const shown = () => $("changelog-card").style.display === "block";
  assert.equal(shown(), false);
  for (const [click, expected] of [
    ["app-version", true],
    ["app-version", false],
    ["whatsnew-link", true],
    ["app-version", false],
    ["whatsnew-link", true],
    ["changelog-close", false],
    ["changelog-close", false],
  ]) {
    user.click($(click));
    assert.equal(shown(), expected, click);
  }
  // "See what's new" only ever shows it.
  user.click($("whatsnew-link"));
  user.click($("whatsnew-open"));
  assert.equal(shown(), true);
});

test("the embedded changelog: CR LF lines, a preamble restating the format, the newest entry first", () => {
  const text = changelogText();
  const lines = text.split("\r\n");
  assert.equal(lines[0], "# Changelog");
  assert.equal(text.replace(/\r\n/g, "").includes("\n"), false, "every line ends in CR LF");
  const firstHeading = lines.findIndex((l) => l.startsWith("## "));
  assert.equal(lines.slice(0, firstHeading).filter((l) => l.startsWith("- ")).length, 3);
  assert.equal(lines[firstHeading], "## 0.1.19 - 2026-07-24");
  const entries = parseChangelog(text);
  assert.equal(entries.reduce((n, e) => n + e.items.length, 0), 48);
  assert.ok(entries.every((e) => !e.items.some((i) => i.endsWith("\r"))));
});

test("parseChangelog rules", () => {
  const cases = [
    ["heading and items", "## 1.2.3 - 2026-01-02\n\n- one\n-  two  \n", [{ version: "1.2.3", date: "2026-01-02", items: ["one", "two"] }]],
    ["CR LF and trailing blanks on the heading", "## 1.2.3 - 2026-01-02 \t\r\n- one\r\n", [{ version: "1.2.3", date: "2026-01-02", items: ["one"] }]],
    ["a heading without items is left out", "## 2.0.0 - 2026-02-02\n\n## 1.0.0 - 2026-01-01\n- a\n", [{ version: "1.0.0", date: "2026-01-01", items: ["a"] }]],
    ["items before the first heading are not listed", "- stray\n## 1.0.0 - 2026-01-01\n- a\n", [{ version: "1.0.0", date: "2026-01-01", items: ["a"] }]],
    ["a pre-release heading ends the entry above", "## 1.0.0 - 2026-01-01\n- a\n## 1.1.0-beta - 2026-01-05\n- b\n", [{ version: "1.0.0", date: "2026-01-01", items: ["a"] }]],
    ["any other # line ends the entry", "## 1.0.0 - 2026-01-01\n- a\n### Notes\n- b\n", [{ version: "1.0.0", date: "2026-01-01", items: ["a"] }]],
    ["empty items, prose and other bullets are ignored", "## 1.0.0 - 2026-01-01\n-   \nprose\n* star\n-no space\n- kept **as is**\n", [{ version: "1.0.0", date: "2026-01-01", items: ["kept **as is**"] }]],
    ["a malformed date is no heading", "## 1.0.0 - 2026-1-01\n- a\n", []],
    ["text after the date is no heading", "## 1.0.0 - 2026-01-01 final\n- a\n", []],
    ["an empty text", "", []],
  ];
  for (const [what, text, expected] of cases) assert.deepEqual(parseChangelog(text), expected, what);
});
