import { test } from "node:test";
import assert from "node:assert/strict";

import { loadPage, isShown, user, makeEvent } from "./fake_dom.mjs";
import { fakeShell, fakeClock, makeEnv, settle } from "./fake_shell.mjs";
import { startBar } from "../../web/bar.js";
import { wavePoints, amplitude } from "../../web/lib/wave.js";

const BAR_COMMANDS = { save_bar_pos: null, bar_mute: null, bar_close: null, bar_insert_last: null };

async function openBar(replies = BAR_COMMANDS) {
  const doc = loadPage("bar.html");
  const clock = fakeClock();
  const shell = fakeShell(replies);
  const env = makeEnv(doc, clock);
  const state = startBar({ bridge: shell.bridge, env });
  await settle();
  const $ = (id) => doc.getElementById(id);
  return { doc, clock, shell, state, $ };
}

function linePoints(points) {
  return points.split(" ").map((p) => p.split(",").map(Number));
}

const maxDeviation = (points) => Math.max(...linePoints(points).map(([, y]) => Math.abs(y - 12)));

test("start: subscriptions in order, muted look, insert hidden, no command sent", async () => {
  const { shell, doc, $ } = await openBar();
  assert.deepEqual(
    shell.of("event:listen").map((c) => c.args.event),
    ["window:moved", "selvane://haslast", "selvane://level", "selvane://mode", "selvane://partial"],
  );
  assert.ok(doc.body.classList.contains("muted"));
  assert.equal(isShown($("insert")), false);
  assert.ok(isShown($("mic")) && isShown($("close")));
  assert.equal($("caption").textContent, "");
  assert.equal($("caption").classList.contains("show"), false);
  assert.deepEqual(shell.names().filter((n) => n !== "event:listen"), []);
});

test("buttons send their commands and rejections change nothing", async () => {
  const failing = {
    bar_insert_last: () => { throw "nope"; },
    bar_mute: () => { throw "nope"; },
    bar_close: () => { throw "nope"; },
  };
  for (const replies of [BAR_COMMANDS, failing]) {
    const { shell, $, doc } = await openBar(replies);
    shell.emit("selvane://haslast", true);
    shell.clear();
    for (const id of ["insert", "mic", "close"]) user.click($(id));
    await settle();
    assert.deepEqual(shell.calls, [
      { cmd: "bar_insert_last", args: {} },
      { cmd: "bar_mute", args: {} },
      { cmd: "bar_close", args: {} },
    ]);
    assert.ok(doc.body.classList.contains("muted"));
  }
});

test("each window move sends one save_bar_pos with its position", async () => {
  const { shell } = await openBar({ save_bar_pos: () => { throw "disk full"; } });
  for (const [x, y] of [[100, 200], [-1920, 40], [101, 200]]) shell.emit("window:moved", { x, y });
  await settle();
  assert.deepEqual(shell.of("save_bar_pos").map((c) => c.args), [{ x: 100, y: 200 }, { x: -1920, y: 40 }, { x: 101, y: 200 }]);
});

test("haslast shows the insert button only for a true payload", async () => {
  const cases = [[true, true], [false, false], [undefined, false], [null, false], [true, true]];
  const { shell, $ } = await openBar();
  for (const [payload, shown] of cases) {
    shell.emit("selvane://haslast", payload);
    assert.equal(isShown($("insert")), shown, `haslast ${payload}`);
  }
});

test("mode: only \"listening\" unmutes; muted writes a dimmed \"muted\" caption", async () => {
  const cases = [
    ["listening", false],
    ["Listening", true],
    ["", true],
    [undefined, true],
    ["muted", true],
  ];
  for (const [mode, muted] of cases) {
    const { shell, doc, $, state } = await openBar();
    shell.emit("selvane://mode", "listening");
    shell.emit("selvane://partial", "hello there");
    shell.emit("selvane://level", 0.5);
    shell.emit("selvane://mode", mode);
    assert.equal(doc.body.classList.contains("muted"), muted, `mode ${mode}`);
    assert.equal(state.muted, muted);
    if (muted) {
      assert.equal($("caption").textContent, "muted");
      assert.ok($("caption").classList.contains("show") && $("caption").classList.contains("dim"));
      assert.equal(state.target, 0);
    } else {
      assert.equal($("caption").textContent, "hello there", "a change to listening leaves the caption alone");
      assert.equal(state.target, 0.5, "and the target level");
    }
  }
});

test("session open: mode muted then partial muted shows \"muted\" without the dim look", async () => {
  const { shell, $ } = await openBar();
  shell.emit("selvane://mode", "muted");
  shell.emit("selvane://partial", "muted");
  assert.equal($("caption").textContent, "muted");
  assert.ok($("caption").classList.contains("show"));
  assert.equal($("caption").classList.contains("dim"), false);
});

test("partial: trimmed text, shown when not empty, dimmed only for Listening…", async () => {
  const cases = [
    { payload: "  hello world ", text: "hello world", show: true, dim: false },
    { payload: " \t ", text: "", show: false, dim: false },
    { payload: "  Listening…  ", text: "Listening…", show: true, dim: true },
    { payload: undefined, text: "", show: false, dim: false },
    { payload: null, text: "", show: false, dim: false },
    { payload: "<b>not markup</b>", text: "<b>not markup</b>", show: true, dim: false },
  ];
  const { shell, $ } = await openBar();
  const caption = $("caption");
  for (const c of cases) {
    shell.emit("selvane://partial", "Listening…");
    shell.emit("selvane://partial", c.payload);
    assert.equal(caption.textContent, c.text, JSON.stringify(c.payload));
    assert.equal(caption.children.length, 0, "set as text, never as markup");
    assert.equal(caption.classList.contains("show"), c.show, JSON.stringify(c.payload));
    assert.equal(caption.classList.contains("dim"), c.dim, JSON.stringify(c.payload));
  }
});

test("partial: a long caption scrolls to its newest words, left for right-to-left text", async () => {
  const cases = [
    ["a long english sentence that overflows", 900],
    ["שלום עולם", -900],
    ["this is اردو text", -900],
    ["mark \u200F inside", -900],
    ["presentation \uFEFC form", -900],
    ["Ελληνικά και Русский", 900],
  ];
  const { shell, $ } = await openBar();
  $("caption").scrollWidth = 900;
  for (const [text, left] of cases) {
    shell.emit("selvane://partial", text);
    assert.equal($("caption").scrollLeft, left, text);
  }
});

test("level: ignored while muted, clamped to 0…1 while listening", async () => {
  const { shell, clock, state } = await openBar();
  await clock.advance(1000);
  shell.emit("selvane://level", 0.7);
  assert.equal(state.target, 0.04, "a muted bar ignores the level; the staleness check set the quiet target");
  assert.equal(state.lastLevelAt, 0, "a muted bar keeps its last level time");
  shell.emit("selvane://mode", "listening");
  for (const [payload, target] of [[0.5, 0.5], [3, 1], [-2, 0], [1, 1], [0, 0]]) {
    shell.emit("selvane://level", payload);
    assert.equal(state.target, target, `level ${payload}`);
    assert.equal(state.lastLevelAt, clock.now());
  }
});

test("staleness: the target falls to 0.04 between 140 and 260 ms after the last level", async () => {
  const { shell, clock, state } = await openBar();
  shell.emit("selvane://mode", "listening");
  await clock.advance(1000);
  shell.emit("selvane://level", 0.8);
  await clock.advance(139);
  assert.equal(state.target, 0.8);
  let fellAt = null;
  for (let t = 140; t <= 300 && fellAt === null; t += 1) {
    await clock.advance(1);
    if (state.target === 0.04) fellAt = t;
  }
  assert.ok(fellAt !== null && fellAt > 140 && fellAt <= 260, `fell at ${fellAt}`);
});

test("staleness keeps running while muted: a muted bar settles on the quiet wave", async () => {
  const { shell, clock, state } = await openBar();
  shell.emit("selvane://mode", "listening");
  shell.emit("selvane://level", 0.9);
  shell.emit("selvane://mode", "muted");
  assert.equal(state.target, 0);
  await clock.advance(300);
  assert.equal(state.target, 0.04);
});

test("wave: 84 points from 0 to 240, ends on the centre line, within the amplitude", () => {
  for (const level of [0, 0.04, 0.5, 1]) {
    for (const t of [0, 16.7, 1234.5, 99999]) {
      const text = wavePoints(t, level);
      assert.match(text, /^(\d+\.\d,\d+\.\d\d)( \d+\.\d,\d+\.\d\d){83}$/);
      const pts = linePoints(text);
      assert.equal(pts[0][0], 0);
      assert.equal(pts[83][0], 240);
      assert.equal(pts[0][1], 12);
      assert.equal(pts[83][1], 12);
      assert.ok(maxDeviation(text) <= amplitude(level) + 0.005, `level ${level} t ${t}`);
    }
  }
  assert.ok(Math.abs(amplitude(0) - 0.33) < 1e-9);
  assert.ok(Math.abs(amplitude(0.04) - 0.7568) < 1e-9);
  assert.equal(amplitude(1), 11);
});

test("frames: the line moves 40 % of the way to the target on each frame", async () => {
  const { shell, clock, state, $ } = await openBar();
  assert.equal(clock.frame(), 1);
  assert.equal(state.shown, 0.03 * 0.4);
  const first = $("wline").getAttribute("points");
  assert.equal(first, wavePoints(0, 0.012));
  shell.emit("selvane://mode", "listening");
  shell.emit("selvane://level", 5);
  let previous = state.shown;
  for (let i = 0; i < 40; i++) {
    await clock.advance(16);
    shell.emit("selvane://level", 5);
    assert.equal(clock.frame(), 1, "each frame asks for the next");
    assert.ok(Math.abs(state.shown - (previous + (1 - previous) * 0.4)) < 1e-12);
    previous = state.shown;
  }
  const points = $("wline").getAttribute("points");
  assert.ok(maxDeviation(points) > 5 && maxDeviation(points) <= 11.005);
});

// A press on the bar as the browser reports it, then the pointer's way:
// each step is [dx, dy] from the press with the primary button held, or
// "up" for its release; a step [dx, dy, 0] is a move with no button held.
function pressAndMove(doc, el, steps, { button = 0, detail = 1, at = [300, 500] } = {}) {
  const [x, y] = at;
  const down = makeEvent("mousedown", { button, detail, buttons: 1 << button, screenX: x, screenY: y });
  el.dispatchEvent(down);
  for (const step of steps) {
    if (step === "up") {
      el.dispatchEvent(makeEvent("mouseup", { button, detail, buttons: 0, screenX: x, screenY: y }));
      continue;
    }
    const [dx, dy, buttons = 1 << button] = step;
    el.dispatchEvent(makeEvent("mousemove", { button: 0, buttons, screenX: x + dx, screenY: y + dy }));
  }
  return down;
}

test("drag regions: a press held on a marked element itself moves the window once the pointer has gone 4 pixels", async () => {
  const cases = [
    ["stage", 1, [[4, 0]], ["window:start_dragging"]],
    ["card", 1, [[0, -4]], ["window:start_dragging"]],
    ["caption", 1, [[3, 3]], ["window:start_dragging"]],
    ["row", 1, [[-40, 25]], ["window:start_dragging"]],
    // Still a click: released where it was pressed, or after a wobble.
    ["caption", 1, ["up"], []],
    ["card", 1, [[1, 1], [-2, 2], [3, 0], [0, -3], "up"], []],
    // One move start for a whole drag, however far it goes.
    ["card", 1, [[2, 0], [5, 0], [9, 2], [30, 8], "up"], ["window:start_dragging"]],
    // The button let go (its release unseen): moves after it start nothing,
    // and nor does a press that ended before.
    ["card", 1, [[1, 0], [20, 0, 0], [30, 0]], []],
    ["card", 1, ["up", [20, 0, 0], [30, 0]], []],
    ["card", 2, [], ["window:toggle_maximize_on_drag_region"]],
    ["card", 2, [[10, 0]], ["window:toggle_maximize_on_drag_region"]],
    ["eq", 1, [[10, 0]], []],
    ["wave", 1, [[10, 0]], []],
    ["brand", 1, [[10, 0]], []],
    ["mic", 1, [[10, 0]], []],
    ["insert", 1, [[10, 0]], []],
    ["close", 1, [[10, 0]], []],
  ];
  for (const [id, detail, steps, calls] of cases) {
    const { shell, $ } = await openBar();
    shell.clear();
    pressAndMove($(id).ownerDocument, $(id), steps, { detail });
    await settle();
    assert.deepEqual(shell.names(), calls, `${id} x${detail} ${JSON.stringify(steps)}`);
  }
  const { shell, $, doc } = await openBar();
  shell.clear();
  pressAndMove(doc, $("card"), [[10, 0]], { button: 2 });
  pressAndMove(doc, $("brand").querySelector("svg"), [[10, 0]]);
  await settle();
  assert.deepEqual(shell.names(), [], "secondary button, logo");
});

test("drag regions: a press keeps the page from selecting; each press starts anew", async () => {
  const { shell, $, doc } = await openBar();
  shell.clear();
  assert.ok(pressAndMove(doc, $("caption"), ["up"]).defaultPrevented);
  // A drag, then a second one from another place: each starts one move.
  pressAndMove(doc, $("caption"), [[6, 0]]);
  pressAndMove(doc, $("card"), [[0, 6]], { at: [10, 10] });
  await settle();
  assert.deepEqual(shell.names(), ["window:start_dragging", "window:start_dragging"]);
  // A rejected start changes nothing on the page.
  shell.reply("window:start_dragging", () => { throw "no window"; });
  pressAndMove(doc, $("card"), [[6, 0]]);
  await settle();
  assert.equal(shell.of("window:start_dragging").length, 3);
});

// Runs frames until none is asked for; the number run, or null when the
// line still asks for frames after `limit` of them.
function framesUntilIdle(clock, limit = 200) {
  for (let n = 0; n < limit; n++) if (clock.frame() === 0) return n;
  return null;
}

test("frames: a muted line stops asking for frames once settled, and starts again on a change", async () => {
  const { shell, clock, state, $ } = await openBar();
  // The first line settles on the start target; then the staleness check
  // raises the target to the quiet level, which wakes the line once more.
  assert.ok(framesUntilIdle(clock) > 0);
  assert.equal(state.shown, 0.03);
  await clock.advance(300);
  assert.equal(state.target, 0.04);
  const ran = framesUntilIdle(clock);
  assert.ok(ran > 0 && ran < 60, `settled after ${ran} frames`);
  assert.equal(state.shown, 0.04, "the settled line is drawn at its target");
  const still = $("wline").getAttribute("points");
  assert.equal(still, wavePoints(clock.now(), 0.04));
  // Idle: no frame and no timer is pending, nothing redraws.
  assert.equal(clock.pendingTimers(), 0);
  await clock.advance(5000);
  assert.equal(clock.frame(), 0);
  assert.equal($("wline").getAttribute("points"), still);
  // A level while muted changes nothing; the mode "listening" wakes the line.
  shell.emit("selvane://level", 0.9);
  assert.equal(clock.frame(), 0);
  const wakers = [
    ["mode listening", () => shell.emit("selvane://mode", "listening")],
    ["level while listening", () => shell.emit("selvane://level", 0.6)],
    ["mode muted", () => shell.emit("selvane://mode", "muted")],
  ];
  for (const [name, act] of wakers) {
    act();
    await clock.advance(16);
    assert.equal(clock.frame(), 1, name);
  }
  // While listening the line keeps moving even at a steady level.
  shell.emit("selvane://mode", "listening");
  for (let i = 0; i < 100; i++) {
    shell.emit("selvane://level", 0.5);
    await clock.advance(16);
    assert.equal(clock.frame(), 1, "listening: every frame asks for the next");
  }
  // Muted again: the line falls to 0, then the quiet level, and stops.
  shell.emit("selvane://mode", "muted");
  assert.ok(framesUntilIdle(clock) > 0);
  assert.equal(state.shown, 0);
  await clock.advance(300);
  assert.ok(framesUntilIdle(clock) > 0);
  assert.equal(state.shown, 0.04);
  assert.equal(clock.frame(), 0);
  assert.equal(clock.pendingTimers(), 0);
});

test("staleness: levels that stop after a quiet spell still fall to 0.04 within 140 to 260 ms", async () => {
  for (const quiet of [0, 37, 120, 1000]) {
    const { shell, clock, state } = await openBar();
    shell.emit("selvane://mode", "listening");
    await clock.advance(1000);
    assert.equal(state.target, 0.04);
    await clock.advance(quiet);
    for (let i = 0; i < 5; i++) {
      shell.emit("selvane://level", 0.3 + i / 10);
      await clock.advance(60);
    }
    shell.emit("selvane://level", 0.9);
    const last = clock.now();
    let fellAt = null;
    while (fellAt === null && clock.now() - last <= 300) {
      await clock.advance(1);
      if (state.target === 0.04) fellAt = clock.now() - last;
    }
    assert.ok(fellAt !== null && fellAt > 140 && fellAt <= 260, `quiet ${quiet}: fell at ${fellAt}`);
  }
});

test("frames: at most one frame is pending, whatever wakes the line", async () => {
  const { shell, clock } = await openBar();
  for (let i = 0; i < 5; i++) {
    shell.emit("selvane://mode", i % 2 ? "muted" : "listening");
    shell.emit("selvane://level", i / 5);
    await clock.advance(130);
  }
  assert.equal(clock.frame(), 1);
});
