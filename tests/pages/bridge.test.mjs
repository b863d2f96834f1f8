// The pages' bridge over the page API: every call answers with a promise
// that settles, whatever the page API or the arguments do.
import { test } from "node:test";
import assert from "node:assert/strict";

import { makeBridge } from "../../web/lib/bridge.js";

const outcome = (p) =>
  Promise.race([
    p.then((v) => ["resolved", v], (e) => ["rejected", e]),
    new Promise((ok) => setTimeout(() => ok(["pending"]), 1000)),
  ]);

test("a page API that throws, or answers with a plain value, still gives a settled promise", async () => {
  const throwing = makeBridge({ invoke: () => { throw new Error("the bridge broke"); }, listen() {} });
  let p;
  assert.doesNotThrow(() => { p = throwing.invoke("get_settings"); });
  assert.deepEqual(await outcome(p), ["rejected", "the bridge broke"]);

  const plain = makeBridge({ invoke: (cmd, args) => ({ cmd, args }), listen() {} });
  assert.deepEqual(await outcome(plain.invoke("x")), ["resolved", { cmd: "x", args: {} }]);

  const absent = makeBridge(undefined);
  assert.deepEqual(await outcome(absent.invoke("x")), ["rejected", "the page bridge is unavailable"]);
});

test("arguments whose keys cannot be listed are refused in the promise", async () => {
  // The page API copies the arguments as JSON; a Proxy that throws on it
  // must not make invoke throw at its caller.
  const api = {
    invoke: (cmd, args) => Promise.resolve(JSON.stringify(args)),
    listen() {},
  };
  const bridge = makeBridge(api);
  const args = new Proxy({}, { ownKeys() { throw new Error("x"); } });
  let p;
  assert.doesNotThrow(() => { p = bridge.invoke("set_dictionary", args); });
  assert.deepEqual(await outcome(p), ["rejected", "x"]);
});
