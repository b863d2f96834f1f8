// A fake of the window shell's page API (call log, scripted replies, emitted
// events) and a fake clock for the pages' timers and animation frames.
import { makeBridge } from "../../web/lib/bridge.js";

// Lets every pending promise callback run.
export async function settle() {
  for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r));
}

export function deferred() {
  let resolve, reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Replies are scripted per command: a value resolves, a function is called
// with the arguments (what it returns resolves, what it throws rejects, a
// promise it returns is passed on). An unscripted command is rejected the
// way the shell rejects an unknown one. As the shell does, the last
// "selvane://state" emitted is given at once to a page that starts
// listening to it later.
export function fakeShell(replies = {}) {
  const calls = [];
  const listeners = new Map();
  let currentState;
  const script = { ...replies };
  const invoke = (cmd, args) => {
    calls.push({ cmd, args });
    if (!(cmd in script)) return Promise.reject(`Command ${cmd} not found`);
    const r = script[cmd];
    if (typeof r !== "function") return Promise.resolve(structuredClone(r));
    try {
      return Promise.resolve(r(args));
    } catch (e) {
      return Promise.reject(e);
    }
  };
  const listen = (event, cb) => {
    const first = !listeners.has(event);
    if (first) listeners.set(event, []);
    listeners.get(event).push(cb);
    calls.push({ cmd: "event:listen", args: { event } });
    if (first && event === "selvane://state" && currentState !== undefined) cb({ event, payload: currentState });
    return Promise.resolve(() => {});
  };
  const api = {
    invoke,
    listen,
    window: {
      label: "test",
      onMoved: (cb) => listen("window:moved", (e) => cb(e.payload)),
      startDragging: () => invoke("window:start_dragging"),
    },
    app: { getVersion: () => invoke("app:version") },
  };
  return {
    api,
    bridge: makeBridge(api),
    calls,
    reply(cmd, r) {
      script[cmd] = r;
    },
    emit(event, payload) {
      if (event === "selvane://state") currentState = payload;
      for (const cb of listeners.get(event) || []) cb({ event, payload });
    },
    listening: (event) => listeners.has(event),
    // The calls of one command, or of every command but the polled ones.
    of: (cmd) => calls.filter((c) => c.cmd === cmd),
    names: () => calls.map((c) => c.cmd),
    clear() {
      calls.length = 0;
    },
  };
}

// Timers, the page clock and animation frames, all driven by the test.
export function fakeClock() {
  let now = 0;
  let seq = 0;
  const timers = new Map();
  const frames = [];
  const clock = {
    now: () => now,
    setTimeout(fn, ms) {
      const id = ++seq;
      timers.set(id, { fn, at: now + Math.max(0, ms), every: 0 });
      return id;
    },
    setInterval(fn, ms) {
      const id = ++seq;
      timers.set(id, { fn, at: now + ms, every: ms });
      return id;
    },
    clearTimeout: (id) => timers.delete(id),
    requestFrame: (fn) => frames.push(fn),
    // Runs the pending animation frame callbacks once, at the current time.
    frame() {
      const due = frames.splice(0);
      for (const fn of due) fn(now);
      return due.length;
    },
    pendingTimers: () => timers.size,
    // Moves the clock forward, running each timer when its time comes and
    // letting promise callbacks run after each one.
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        let next = null;
        for (const [id, t] of timers) if (t.at <= end && (!next || t.at < next[1].at || (t.at === next[1].at && id < next[0]))) next = [id, t];
        if (!next) break;
        const [id, t] = next;
        now = t.at;
        if (t.every) t.at += t.every;
        else timers.delete(id);
        t.fn();
        await settle();
      }
      now = end;
      await settle();
    },
  };
  clock.clearInterval = clock.clearTimeout;
  return clock;
}

export function makeEnv(doc, clock) {
  const logged = [];
  const console = {
    log: (...a) => logged.push(["log", ...a]),
    error: (...a) => logged.push(["error", ...a]),
    warn: (...a) => logged.push(["warn", ...a]),
  };
  return {
    doc,
    win: doc.defaultView,
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
    setInterval: clock.setInterval,
    now: clock.now,
    requestFrame: clock.requestFrame,
    console,
    logged,
    storage: null,
  };
}
