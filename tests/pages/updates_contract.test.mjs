// The update row against the updater part of the real injected page script,
// answered with what the shell's updater operations really send (written by
// updater_contract_fixture from the shell's own code): the call names and
// arguments, the check's reply and the handle made of it, the progress
// messages and the script that delivers them, and the handle's release.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

import { user } from "./fake_dom.mjs";
import { deferred } from "./fake_shell.mjs";
import { openWithUpdater, settle } from "./updates_harness.mjs";

const fixturePath = process.env.SELVANE_UPDATER_CONTRACT;
const fixture = fixturePath ? JSON.parse(readFileSync(fixturePath, "utf8")) : null;
const skip = fixture ? false : "SELVANE_UPDATER_CONTRACT is not set (ctest sets it)";

// The injected scripts in a context of their own, as in a webview. Each page
// call waits for the test to answer it with the shell's reply text.
function injectedPage() {
  const posted = [];
  const sandbox = vm.createContext({ console });
  vm.runInContext("var window = globalThis; globalThis.top = globalThis;", sandbox);
  sandbox.addEventListener = () => {};
  sandbox.Element = class {};
  sandbox.webkit = {
    messageHandlers: {
      selvane: {
        postMessage(message) {
          const d = deferred();
          // The webview hands the message over as JSON.
          posted.push({ ...JSON.parse(JSON.stringify(message)), answer: d.resolve });
          return d.promise;
        },
      },
    },
  };
  for (const script of fixture.scripts) vm.runInContext(script, sandbox);
  return {
    api: sandbox.selvane,
    // The next call, checked to be one the shell serves for this window.
    next() {
      const call = posted.shift();
      assert.ok(call, "the page made no call");
      assert.equal(call.secret, fixture.secret, `${call.call} carries the load's secret`);
      assert.ok(Object.hasOwn(fixture.calls, call.call), `the shell serves no ${call.call}`);
      assert.equal(fixture.calls[call.call], null, `${call.call} from ${fixture.window}`);
      return call;
    },
    none: () => assert.deepEqual(posted.map((c) => c.call), []),
    run: (script) => vm.runInContext(script, sandbox),
  };
}

const handleArgs = () => ({ [fixture.args.rid]: fixture.rid });

async function available(page) {
  const opened = await openWithUpdater({ updaterApi: page.api.updater, version: fixture.runningVersion });
  const check = page.next();
  assert.deepEqual([check.call, check.args], ["updater:check", { timeout: 10000 }]);
  check.answer(fixture.checkReply);
  await settle();
  return opened;
}

test("the handle the page gets carries every field of the check's reply", { skip }, async () => {
  const page = injectedPage();
  const pending = page.api.updater.check({});
  page.next().answer(fixture.checkReply);
  const handle = await pending;
  assert.deepEqual(
    [handle.rid, handle.version, handle.currentVersion, handle.date, handle.notes, handle.rawJson.version],
    [fixture.rid, fixture.offer.version, fixture.runningVersion, fixture.offer.date, fixture.offer.notes, fixture.offer.version],
  );
});

test("an update found, downloaded with its progress shown, installed and restarted", { skip }, async () => {
  const page = injectedPage();
  const { row, updater, $ } = await available(page);
  assert.deepEqual(row(), {
    shown: true,
    text: `Selvane ${fixture.offer.version} available.`,
    notes: fixture.offer.notes.trim(),
    action: "Update and restart",
    dismiss: true,
  });

  user.click($("update-action"));
  const download = page.next();
  assert.equal(download.call, "updater:download");
  assert.deepEqual(download.args, { ...handleArgs(), [fixture.args.channel]: fixture.channel });
  const [started, first, second, finished] = fixture.downloadEvents;
  page.run(started);
  page.run(first);
  assert.equal(row().text, "Downloading update… 45%");
  page.run(second);
  page.run(finished);
  assert.equal(row().text, "Downloading update… 75%");
  download.answer(fixture.doneReply);
  await settle();
  assert.deepEqual(row(), { shown: true, text: "Update downloaded.", notes: null, action: "Restart now", dismiss: false });

  user.click($("update-action"));
  const install = page.next();
  assert.deepEqual([install.call, install.args], ["updater:install", handleArgs()]);
  assert.equal(updater.restarts.length, 0);
  install.answer(fixture.doneReply);
  await settle();
  assert.equal(updater.restarts.length, 1);
  page.none();
});

test("a cancelled download releases its handle and ignores later progress", { skip }, async () => {
  const page = injectedPage();
  const { row, $ } = await available(page);
  user.click($("update-action"));
  const download = page.next();
  page.run(fixture.downloadEvents[0]);

  user.click($("update-action"));  // Cancel
  const close = page.next();
  assert.deepEqual([close.call, close.args], ["resources:close", handleArgs()]);
  close.answer(fixture.doneReply);
  page.run(fixture.downloadEvents[1]);
  download.answer(fixture.doneReply);
  await settle();
  assert.equal(row().shown, false);
  page.none();
});
