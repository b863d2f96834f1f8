// The recording bar: mode, live level line and partial transcript from the
// core's events; three buttons and the window's moves go back as commands.
// Nothing here waits for a reply, and rejections are ignored.
import { pageBridge } from "./lib/bridge.js";
import { browserEnv } from "./lib/env.js";
import { clampLevel, hasRtl, wavePoints } from "./lib/wave.js";

const QUIET_LEVEL = 0.04;
const STALE_AFTER_MS = 140;
const STALE_CHECK_MS = 120;
// Closer than this to its target, the shown level draws the same line (to
// the two decimals the points are written with).
const SETTLED_LEVEL = 0.0002;
// How far, in pixels, a held press goes before it moves the window.
const DRAG_START_DISTANCE = 4;

export function startBar({ bridge, env }) {
  const { doc } = env;
  const el = (id) => doc.getElementById(id);
  const body = doc.body;
  const caption = el("caption");
  const line = el("wline");
  const insert = el("insert");
  const ignore = () => {};
  const send = (command, args) => bridge.invoke(command, args).catch(ignore);

  const state = { muted: true, target: 0.03, shown: 0, lastLevelAt: 0, framing: false };

  bridge.onMoved((pos) => send("save_bar_pos", { x: pos.x, y: pos.y })).catch(ignore);

  state.muted = true;
  body.classList.add("muted");

  insert.addEventListener("click", () => send("bar_insert_last"));
  el("mic").addEventListener("click", () => send("bar_mute"));
  el("close").addEventListener("click", () => send("bar_close"));

  // Only a press on a marked element itself moves the window: the logo, the
  // line and the buttons sit inside marked elements but are not marked. The
  // move starts once the pointer has gone a few pixels with the button still
  // held, never on the press: a window manager asked to move the window
  // after a quick click's release keeps moving it, and takes every key,
  // until the person presses Escape. Let go before that, it is a click.
  let press = null;
  doc.addEventListener("mousedown", (event) => {
    press = null;
    const target = event.target;
    if (event.button !== 0 || !target || !target.hasAttribute || !target.hasAttribute("data-drag-region")) return;
    if (event.detail === 2) {
      bridge.toggleMaximize().catch(ignore);
    } else if (event.detail === 1) {
      event.preventDefault();
      press = { x: event.screenX, y: event.screenY };
    }
  });
  doc.addEventListener("mousemove", (event) => {
    if (!press) return;
    // A release the page never heard of (another window had the pointer).
    if (!(event.buttons & 1)) {
      press = null;
      return;
    }
    if (Math.hypot(event.screenX - press.x, event.screenY - press.y) < DRAG_START_DISTANCE) return;
    press = null;
    bridge.startDragging().catch(ignore);
  });
  doc.addEventListener("mouseup", (event) => {
    if (event.button === 0) press = null;
  });

  bridge.listen("selvane://haslast", (has) => insert.classList.toggle("hidden", !has)).catch(ignore);

  // Frames are asked for only while the line changes: always while
  // listening, and while muted until the shown level has reached its
  // target. A settled muted line stays as last drawn, so an idle bar costs
  // no drawing; the next level or mode change asks for frames again.
  const frame = (t) => {
    state.framing = false;
    state.shown += (state.target - state.shown) * 0.4;
    const settled = state.muted && Math.abs(state.target - state.shown) < SETTLED_LEVEL;
    if (settled) state.shown = state.target;
    line.setAttribute("points", wavePoints(t, state.shown));
    if (!settled) wake();
  };
  const wake = () => {
    if (state.framing) return;
    state.framing = true;
    env.requestFrame(frame);
  };
  // The staleness check runs while it can still change the target: once
  // the target is the quiet level it stops, and the next other target
  // starts it again. Its 120 ms steps then count from that change, which
  // keeps the fall to the quiet level 140 to 260 ms after the last level.
  let staleCheck = null;
  const checkStale = () => {
    if (env.now() - state.lastLevelAt > STALE_AFTER_MS) setTarget(QUIET_LEVEL);
    if (state.target === QUIET_LEVEL) {
      env.clearTimeout(staleCheck);
      staleCheck = null;
    }
  };
  const setTarget = (level) => {
    if (level === state.target) return;
    state.target = level;
    wake();
    if (level !== QUIET_LEVEL && staleCheck === null) staleCheck = env.setInterval(checkStale, STALE_CHECK_MS);
  };
  wake();
  staleCheck = env.setInterval(checkStale, STALE_CHECK_MS);

  bridge.listen("selvane://level", (level) => {
    if (state.muted) return;
    state.lastLevelAt = env.now();
    setTarget(clampLevel(level));
  }).catch(ignore);

  bridge.listen("selvane://mode", (mode) => {
    state.muted = mode !== "listening";
    body.classList.toggle("muted", state.muted);
    wake();
    if (!state.muted) return;
    setTarget(0);
    caption.textContent = "muted";
    caption.classList.add("show", "dim");
  }).catch(ignore);

  bridge.listen("selvane://partial", (payload) => {
    const text = (payload === undefined || payload === null ? "" : String(payload)).trim();
    caption.textContent = text;
    caption.classList.toggle("show", text !== "");
    caption.classList.toggle("dim", text === "Listening…");
    // Keep the newest words in view: they sit at the far left of
    // right-to-left text and at the far right otherwise.
    caption.scrollLeft = hasRtl(text) ? -caption.scrollWidth : caption.scrollWidth;
  }).catch(ignore);

  return state;
}

if (globalThis.document && globalThis.window) {
  startBar({ bridge: pageBridge(), env: browserEnv() });
  console.log("[bar] ready");
}
