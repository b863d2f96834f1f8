import { test } from "node:test";
import assert from "node:assert/strict";

import { isShown, user, makeEvent } from "./fake_dom.mjs";
import { settle, deferred } from "./fake_shell.mjs";
import { openSettings, banner } from "./settings_harness.mjs";
import { formatHotkey, hotkeyFromKeyEvent } from "../../web/lib/hotkeys.js";

const TOGGLE_NOTE = "Tap the dictation key to start; it types when you tap again or after the pause of silence below.";
const TOGGLE_PAUSE = "Silence this long stops dictation and types it. Tapping the key again also stops. 0 = disable.";
const CONTINUOUS_NOTE = "Tap to start; each pause of silence types that segment and keeps listening, until you tap again.";
const CONTINUOUS_PAUSE = "Silence this long types the current segment, then Selvane keeps listening. 0 = never segment.";
const PTT_NOTE = "Hold the dictation key while you talk; it types the moment you release.";
const HK_REST = "Brings the Selvane bar up (muted) or hides it.";
const MUTE_REST = "Tap to start/stop (Toggle, Continuous). Hold to talk (Push-to-talk). Or click the mic on the bar.";
const LISTENING = "Listening — press your combo now, or Escape to cancel.";

// The calls made apart from the 2-second polls.
const unpolled = (shell) => shell.names().filter((n) => !["permission_status", "list_audio_devices", "get_settings"].includes(n));

const key = (code, mods = {}) => ({ code, key: code, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...mods });

test("formatHotkey: the key captions' form", () => {
  const cases = [
    ["Ctrl+Shift+KeyM", "Ctrl + Shift + M"],
    ["Ctrl+Digit5", "Ctrl + 5"],
    ["Alt+F5", "Alt + F5"],
    ["Ctrl+M", "Ctrl + M"],
    ["CmdOrCtrl+Shift+KeyD", "Ctrl + Shift + D"],
    ["commandorcontrol+KeyX", "Ctrl + X"],
    ["Super+Space", "Super + Space"],
    ["Ctrl+KeyDigit1", "Ctrl + 1"],
    ["Ctrl+Numpad1", "Ctrl + Numpad1"],
  ];
  for (const [text, shown] of cases) assert.equal(formatHotkey(text), shown, text);
});

test("hotkeyFromKeyEvent: modifiers in order, then the physical code; none for bare keys", () => {
  const cases = [
    [key("KeyM", { ctrlKey: true, shiftKey: true }), "Ctrl+Shift+KeyM"],
    [key("KeyM", { shiftKey: true }), "Shift+KeyM"],
    [key("Digit5", { altKey: true, ctrlKey: true }), "Ctrl+Alt+Digit5"],
    [key("F5", { metaKey: true, altKey: true, shiftKey: true, ctrlKey: true }), "Ctrl+Shift+Alt+Super+F5"],
    [key("Space", { ctrlKey: true }), "Ctrl+Space"],
    [key("KeyM"), null],
    [key("F5"), null],
    [key("ControlLeft", { ctrlKey: true }), null],
    [key("ShiftRight", { shiftKey: true }), null],
    [key("ShiftLeft", { altKey: true, shiftKey: true }), null],
    [key("AltRight", { altKey: true }), null],
    [key("MetaLeft", { metaKey: true }), null],
  ];
  for (const [event, text] of cases) assert.equal(hotkeyFromKeyEvent(event), text, JSON.stringify(event));
});

test("settings load fills the card", async () => {
  const cases = [
    { settings: { dictation_mode: "toggle" }, radio: "dm-toggle", note: TOGGLE_NOTE, pause: true, pauseNote: TOGGLE_PAUSE },
    { settings: { dictation_mode: "continuous" }, radio: "dm-continuous", note: CONTINUOUS_NOTE, pause: true, pauseNote: CONTINUOUS_PAUSE },
    { settings: { dictation_mode: "push_to_talk" }, radio: "dm-ptt", note: PTT_NOTE, pause: false, pauseNote: TOGGLE_PAUSE },
    { settings: { dictation_mode: "push-to-talk" }, radio: null, note: TOGGLE_NOTE, pause: true, pauseNote: TOGGLE_PAUSE },
  ];
  for (const c of cases) {
    const { $ } = await openSettings({ settings: { ...c.settings, hotkey: "Alt+KeyB", mute_hotkey: "CmdOrCtrl+Digit5", autostart: true, auto_stop_silence_secs: 2.5 } });
    for (const id of ["dm-toggle", "dm-continuous", "dm-ptt"]) assert.equal($(id).checked, id === c.radio, `${c.settings.dictation_mode} ${id}`);
    assert.equal($("dmode-note").textContent, c.note);
    assert.equal(isShown($("pause-field")), c.pause);
    assert.equal($("pause-note").textContent, c.pauseNote);
    assert.equal($("hkval").textContent, "Alt + B");
    assert.equal($("mute-hkval").textContent, "Ctrl + 5");
    assert.equal($("autostart").checked, true);
    assert.equal($("autostop").value, "2.5");
  }
  const { $ } = await openSettings();
  assert.equal($("autostop").value, "2", "a stored 2.0 shows as 2");
  assert.equal($("hk-note").textContent, HK_REST);
  assert.equal($("mute-hk-note").textContent, MUTE_REST);
});

test("mode choice: notes and pause field at once, then set_dictation_mode; a failure shows, and the mode held", async () => {
  const { $, shell, core } = await openSettings({ settings: { auto_stop_silence_secs: 3 } });
  user.click($("dm-ptt"));
  assert.equal(isShown($("pause-field")), false);
  assert.equal($("dmode-note").textContent, PTT_NOTE);
  await settle();
  assert.deepEqual(shell.of("set_dictation_mode").map((c) => c.args), [{ mode: "push_to_talk" }]);
  assert.equal(shell.of("set_auto_stop").length, 0);
  assert.equal(core.settings.auto_stop_silence_secs, 3);
  shell.reply("set_dictation_mode", () => { throw "unknown dictation mode: continuous"; });
  user.click($("dm-continuous"));
  assert.equal($("dmode-note").textContent, CONTINUOUS_NOTE);
  await settle();
  assert.deepEqual(banner($), { state: "error", badge: "error", detail: "unknown dictation mode: continuous" });
  // Nothing was stored: the card shows the mode the core still has.
  assert.equal($("dm-continuous").checked, false);
  assert.equal($("dm-ptt").checked, true);
  assert.equal($("dmode-note").textContent, PTT_NOTE);
  assert.equal(isShown($("pause-field")), false);
});

test("pause length: committed on change as a number, written back in shortest form", async () => {
  const cases = [
    ["2.50", 2.5, "2.5"],
    ["-1", 0, "0"],
    ["", 0, "0"],
    ["   ", 0, "0"],
    ["1.3", 1.3, "1.3"],
    ["abc", 0, "0"],
    ["-0", 0, "0"],
    ["0", 0, "0"],
    ["10", 10, "10"],
  ];
  const { $, shell } = await openSettings();
  for (const [typed, secs, shown] of cases) {
    shell.clear();
    user.type($("autostop"), typed);
    assert.equal(shell.calls.length, 0, "no call on each keystroke");
    user.commit($("autostop"), typed);
    await settle();
    // The field then reads back what the core took.
    assert.deepEqual(shell.names(), ["set_auto_stop", "get_settings"]);
    assert.ok(Object.is(shell.calls[0].args.secs, secs), `${typed} -> ${shell.calls[0].args.secs}`);
    assert.equal($("autostop").value, shown);
  }
});

test("start at login: sent on change; a failure shows, and the switch the setting held", async () => {
  const { $, shell } = await openSettings();
  user.click($("autostart"));
  await settle();
  assert.deepEqual(shell.of("set_autostart").map((c) => c.args), [{ enabled: true }]);
  assert.equal($("autostart").checked, true);
  shell.reply("set_autostart", () => { throw "cannot write ~/.config/autostart"; });
  user.click($("autostart"));
  assert.equal($("autostart").checked, false);
  await settle();
  assert.equal($("autostart").checked, true);
  assert.equal($("detail").textContent, "cannot write ~/.config/autostart");
});

async function capture(row, overrides) {
  const ctx = await openSettings(overrides);
  ctx.shell.clear();
  user.click(ctx.$(row === "hk" ? "hk-change" : "mute-hk-change"));
  await settle();
  return ctx;
}

test("capture start: shortcuts suspended, caption and note say so", async () => {
  for (const row of ["hk", "mute"]) {
    const { $, shell } = await capture(row);
    const caption = $(row === "hk" ? "hkval" : "mute-hkval");
    assert.deepEqual(shell.names(), ["suspend_shortcuts"]);
    assert.equal(caption.textContent, "press keys…");
    assert.ok(caption.classList.contains("capturing"));
    assert.equal($(row === "hk" ? "hk-note" : "mute-hk-note").textContent, LISTENING);
  }
});

test("every way a capture ends calls resume_shortcuts once and puts the row at rest", async () => {
  const endings = [
    { name: "accepted", act: ({ doc }) => user.key(doc, key("KeyK", { ctrlKey: true, altKey: true })), note: "Active now — try it.", caption: "Ctrl + Alt + K", sent: "Ctrl+Alt+KeyK" },
    { name: "refused", replies: { set_hotkey: () => { throw 'hotkey "Ctrl+KeyM" is already used by the other Selvane hotkey'; } }, act: ({ doc }) => user.key(doc, key("KeyM", { ctrlKey: true })), note: 'hotkey "Ctrl+KeyM" is already used by the other Selvane hotkey', caption: "Ctrl + Shift + M", sent: "Ctrl+KeyM" },
    { name: "Escape", act: ({ doc }) => user.key(doc, key("Escape")), note: HK_REST, caption: "Ctrl + Shift + M", reload: true },
    { name: "Ctrl+Escape", act: ({ doc }) => user.key(doc, key("Escape", { ctrlKey: true })), note: HK_REST, caption: "Ctrl + Shift + M", reload: true },
    { name: "timer", act: ({ clock }) => clock.advance(20000), note: HK_REST, caption: "Ctrl + Shift + M" },
    { name: "focus lost", act: ({ doc }) => doc.defaultView.dispatchEvent(makeEvent("blur", { bubbles: false })), note: HK_REST, caption: "Ctrl + Shift + M" },
    {
      name: "page hidden",
      act: ({ doc }) => {
        doc.visibilityState = "hidden";
        doc.dispatchEvent(makeEvent("visibilitychange"));
      },
      note: HK_REST,
      caption: "Ctrl + Shift + M",
    },
  ];
  for (const e of endings) {
    const ctx = await capture("hk", { replies: e.replies });
    user.type(ctx.$("dict"), "unsaved = edit");
    await e.act(ctx);
    await settle();
    const { $, shell, page, clock } = ctx;
    assert.equal(shell.of("resume_shortcuts").length, 1, e.name);
    assert.equal(page.activation.capturing(), null, e.name);
    assert.equal($("hkval").classList.contains("capturing"), false, e.name);
    assert.equal($("hkval").textContent, e.caption, e.name);
    assert.equal($("hk-note").textContent, e.note, e.name);
    assert.deepEqual(shell.of("set_hotkey").map((c) => c.args.hotkey), e.sent ? [e.sent] : [], e.name);
    const reloaded = !!(e.reload || e.name === "refused");
    assert.equal($("dict").value, reloaded ? "selvain = Selvane" : "unsaved = edit", `${e.name}: settings reloaded`);
    // Nothing further is captured, and the timer of the ended capture is gone.
    shell.clear();
    user.key(ctx.doc, key("KeyQ", { ctrlKey: true }));
    await clock.advance(20000);
    assert.deepEqual(unpolled(shell), [], e.name);
  }
});

test("ignored presses keep the capture and do not restart its timer", async () => {
  const { $, shell, doc, clock } = await capture("mute");
  const presses = [
    key("ControlLeft", { ctrlKey: true }),
    key("ShiftLeft", { shiftKey: true }),
    key("ShiftLeft", { shiftKey: true, altKey: true }),
    key("KeyM"),
    key("F5"),
  ];
  await clock.advance(15000);
  for (const p of presses) {
    const ev = user.key(doc, p);
    assert.equal(ev.defaultPrevented, true, "every key press is taken while capturing");
  }
  await settle();
  assert.equal(shell.of("set_mute_hotkey").length, 0);
  assert.equal($("mute-hkval").textContent, "press keys…");
  await clock.advance(5000);
  assert.equal($("mute-hkval").textContent, "Ctrl + M");
  assert.equal(shell.of("resume_shortcuts").length, 1);
});

test("the dictation row rebinds through set_mute_hotkey; Shift+M is sent as Shift+KeyM", async () => {
  const { $, shell, doc, core, page } = await capture("mute");
  user.key(doc, key("KeyM", { shiftKey: true }));
  await settle();
  assert.deepEqual(shell.of("set_mute_hotkey").map((c) => c.args), [{ hotkey: "Shift+KeyM" }]);
  assert.equal(shell.of("set_hotkey").length, 0);
  assert.equal(core.settings.mute_hotkey, "Shift+KeyM");
  assert.equal($("mute-hkval").textContent, "Shift + M");
  assert.equal($("mute-hk-note").textContent, "Active now — try it.");
  // A later rest shows the new key.
  page.activation.startHotkeyCapture("mute");
  page.activation.cancelHotkeyCapture();
  assert.equal($("mute-hkval").textContent, "Shift + M");
});

test("key presses outside a capture are left alone", async () => {
  const { shell, doc } = await openSettings();
  shell.clear();
  const ev = user.key(doc, key("KeyM", { ctrlKey: true }));
  await settle();
  assert.equal(ev.defaultPrevented, false);
  assert.deepEqual(shell.names(), []);
});

test("switching rows: the first goes to rest, hotkeys stay suspended until the second ends", async () => {
  const { $, shell, doc, clock } = await capture("hk");
  await clock.advance(10000);
  user.click($("mute-hk-change"));
  await settle();
  assert.equal($("hkval").textContent, "Ctrl + Shift + M");
  assert.equal($("hkval").classList.contains("capturing"), false);
  assert.equal($("hk-note").textContent, HK_REST);
  assert.equal($("mute-hkval").textContent, "press keys…");
  assert.deepEqual(unpolled(shell), ["suspend_shortcuts", "suspend_shortcuts"]);
  await clock.advance(15000);
  assert.equal($("mute-hkval").textContent, "press keys…", "the timer started again");
  user.key(doc, key("Escape"));
  await settle();
  assert.equal(shell.of("resume_shortcuts").length, 1);
  assert.equal($("mute-hkval").textContent, "Ctrl + M");
});

test("Escape reloads the settings: unsaved edits elsewhere are replaced", async () => {
  const { $, doc } = await capture("hk");
  user.type($("dict"), "unsaved = text");
  user.type($("ollama-model"), "unsaved");
  user.key(doc, key("Escape"));
  await settle();
  assert.equal($("dict").value, "selvain = Selvane");
  assert.equal($("ollama-model").value, "llama3.2:3b");
});

// Key events as WebKitGTK delivers them on X11 (seen in the running
// program): the Super key has the code OSLeft or OSRight and the key
// "Super"; neither metaKey nor getModifierState reports it, on its own event
// or on the keys pressed while it is held.
const gtk = {
  superDown: (code = "OSLeft", mods = {}) => ({ type: "keydown", code, key: "Super", ...mods }),
  superUp: (code = "OSLeft", mods = {}) => ({ type: "keyup", code, key: "Super", ...mods }),
  down: (code, key, mods = {}) => ({ type: "keydown", code, key, ...mods }),
  up: (code, key, mods = {}) => ({ type: "keyup", code, key, ...mods }),
};

test("hotkeyFromKeyEvent: Super from the modifier state or a held Super key; Super codes are modifiers", () => {
  const withState = (names) => ({ getModifierState: (n) => names.includes(n) });
  const cases = [
    [key("OSLeft", { ctrlKey: true }), false, null],
    [key("OSRight", { shiftKey: true }), false, null],
    [key("MetaRight", { ctrlKey: true }), false, null],
    [key("OSLeft"), true, null],
    [key("KeyJ", { shiftKey: true }), true, "Shift+Super+KeyJ"],
    [key("KeyJ"), true, "Super+KeyJ"],
    [key("KeyJ", { shiftKey: true, ...withState(["Shift", "OS"]) }), false, "Shift+Super+KeyJ"],
    [key("KeyJ", withState(["Meta"])), false, "Super+KeyJ"],
    [key("KeyJ", withState(["Shift"])), false, null],
    [key("F5", { ctrlKey: true, metaKey: true }), true, "Ctrl+Super+F5"],
  ];
  for (const [event, held, text] of cases) assert.equal(hotkeyFromKeyEvent(event, held), text, `${JSON.stringify(event)} held=${held}`);
});

test("capture with the Super key as WebKitGTK reports it", async () => {
  const cases = [
    {
      name: "Super+Shift+J",
      keys: [gtk.superDown(), gtk.down("ShiftLeft", "Shift", { shiftKey: true }), gtk.down("KeyJ", "J", { shiftKey: true })],
      sent: ["Shift+Super+KeyJ"],
      caption: "Shift + Super + J",
    },
    {
      name: "right Super+J",
      keys: [gtk.superDown("OSRight"), gtk.down("KeyJ", "j")],
      sent: ["Super+KeyJ"],
      caption: "Super + J",
    },
    {
      name: "Ctrl, then Super: the capture goes on",
      keys: [gtk.down("ControlLeft", "Control", { ctrlKey: true }), gtk.superDown("OSLeft", { ctrlKey: true })],
      sent: [],
      caption: "press keys…",
    },
    {
      name: "Ctrl+Super+K",
      keys: [gtk.down("ControlLeft", "Control", { ctrlKey: true }), gtk.superDown("OSLeft", { ctrlKey: true }), gtk.down("KeyK", "k", { ctrlKey: true })],
      sent: ["Ctrl+Super+KeyK"],
      caption: "Ctrl + Super + K",
    },
    {
      name: "Super let go before Ctrl+K",
      keys: [gtk.superDown(), gtk.superUp(), gtk.down("ControlLeft", "Control", { ctrlKey: true }), gtk.down("KeyK", "k", { ctrlKey: true })],
      sent: ["Ctrl+KeyK"],
      caption: "Ctrl + K",
    },
    {
      name: "one Super of two let go",
      keys: [gtk.superDown("OSLeft"), gtk.superDown("OSRight"), gtk.superUp("OSLeft"), gtk.down("Digit4", "4")],
      sent: ["Super+Digit4"],
      caption: "Super + 4",
    },
  ];
  for (const c of cases) {
    const { $, shell, doc, core } = await capture("mute");
    for (const k of c.keys) {
      const { type, ...init } = k;
      const ev = user.key(doc, init, type);
      if (type === "keydown") assert.equal(ev.defaultPrevented, true, c.name);
    }
    await settle();
    assert.deepEqual(shell.of("set_mute_hotkey").map((x) => x.args.hotkey), c.sent, c.name);
    assert.equal($("mute-hkval").textContent, c.caption, c.name);
    assert.equal($("mute-hk-note").textContent, c.sent.length ? "Active now — try it." : LISTENING, c.name);
    if (c.sent.length) assert.equal(core.settings.mute_hotkey, c.sent[0], c.name);
  }
});

test("a Super key held before the capture counts; leaving the window forgets it", async () => {
  const { shell, doc } = await openSettings();
  user.key(doc, { code: "OSLeft", key: "Super" });
  user.click(doc.getElementById("hk-change"));
  user.key(doc, { code: "KeyY", key: "y" });
  await settle();
  assert.deepEqual(shell.of("set_hotkey").map((x) => x.args.hotkey), ["Super+KeyY"]);

  user.key(doc, { code: "OSLeft", key: "Super" });
  doc.defaultView.dispatchEvent(makeEvent("blur", { bubbles: false }));
  user.click(doc.getElementById("hk-change"));
  user.key(doc, { code: "KeyY", key: "y", altKey: true });
  await settle();
  assert.deepEqual(shell.of("set_hotkey").map((x) => x.args.hotkey), ["Super+KeyY", "Alt+KeyY"]);
});

test("a late reply ends only its own capture", async () => {
  const outcomes = [
    ["accepted", (d, core) => {
      core.settings.hotkey = "Ctrl+Alt+KeyK";
      d.resolve(null);
    }],
    ["refused", (d) => d.reject('hotkey "Ctrl+Alt+KeyK" unavailable (BadAccess) — another app may own it')],
  ];
  const nexts = [
    ["the other row captures", ($) => user.click($("mute-hk-change")), "mute"],
    ["the same row captures again", ($) => user.click($("hk-change")), "hk"],
  ];
  for (const [outcome, answer] of outcomes) {
    for (const [name, next, row] of nexts) {
      const label = `${outcome}, ${name}`;
      const pending = deferred();
      const { $, shell, doc, core } = await capture("hk", { replies: { set_hotkey: () => pending.promise } });
      user.key(doc, key("KeyK", { ctrlKey: true, altKey: true }));
      await settle();
      next($);
      await settle();
      answer(pending, core);
      await settle();
      const caption = $(row === "hk" ? "hkval" : "mute-hkval");
      assert.equal(shell.of("resume_shortcuts").length, 0, label);
      assert.equal(caption.textContent, "press keys…", label);
      assert.ok(caption.classList.contains("capturing"), label);
      assert.equal($(row === "hk" ? "hk-note" : "mute-hk-note").textContent, LISTENING, label);
      if (row === "mute") {
        assert.equal($("hkval").textContent, outcome === "accepted" ? "Ctrl + Alt + K" : "Ctrl + Shift + M", label);
        assert.equal($("hk-note").textContent, outcome === "accepted" ? "Active now — try it." : 'hotkey "Ctrl+Alt+KeyK" unavailable (BadAccess) — another app may own it', label);
      }
      // The capture of the moment still takes its key and ends as usual.
      shell.reply(row === "hk" ? "set_hotkey" : "set_mute_hotkey", null);
      user.key(doc, key("KeyL", { ctrlKey: true }));
      await settle();
      assert.equal(caption.textContent, "Ctrl + L", label);
      assert.equal(shell.of("resume_shortcuts").length, 1, label);
    }
  }
});

test("a reply that comes after its capture ended shows the keys the core has in use", async () => {
  const ERROR = "settings.json: cannot write (disk full)";
  // The core's outcome, and what the row then shows.
  const cases = [
    { name: "a failed save that kept the new key in use", kept: true, fail: true, caption: "Ctrl + Alt + K", note: ERROR },
    { name: "a refusal", kept: false, fail: true, caption: "Ctrl + Shift + M", note: ERROR },
    { name: "an acceptance", kept: true, fail: false, caption: "Ctrl + Alt + K", note: "Active now — try it." },
  ];
  const endings = [
    ["focus lost", (doc) => doc.defaultView.dispatchEvent(makeEvent("blur", { bubbles: false }))],
    ["Escape", (doc) => user.key(doc, key("Escape"))],
  ];
  for (const c of cases) {
    for (const [ending, end] of endings) {
      const label = `${c.name}, ${ending}`;
      const pending = deferred();
      const { $, shell, doc, core } = await capture("hk", { replies: { set_hotkey: () => pending.promise } });
      user.key(doc, key("KeyK", { ctrlKey: true, altKey: true }));
      await settle();
      end(doc);
      await settle();
      assert.equal($("hkval").textContent, "Ctrl + Shift + M", `${label}: at rest before the reply`);
      if (c.kept) core.settings.hotkey = "Ctrl+Alt+KeyK";
      if (c.fail) pending.reject(ERROR);
      else pending.resolve(null);
      await settle();
      assert.equal($("hkval").textContent, c.caption, label);
      assert.equal($("hk-note").textContent, c.note, label);
      assert.equal($("mute-hkval").textContent, "Ctrl + M", label);
      assert.equal(shell.of("resume_shortcuts").length, 1, label);
      // A later rest shows the same key.
      user.click($("hk-change"));
      user.key(doc, key("Escape"));
      await settle();
      assert.equal($("hkval").textContent, c.caption, `${label}: next rest`);
    }
  }
});

test("pause length: a refused value gives the field the stored value back", async () => {
  const READ_ONLY = "Permission denied (os error 13)";
  const cases = [
    // typed, how the core answers, what the field shows after the answer
    { typed: "1e40", fails: "pause length out of range: the number of seconds is too large", shown: "2.5" },
    { typed: "-1e40", fails: null, shown: "0" },
    // A failed save keeps the new value in the core: that is what it holds.
    { typed: "4", readOnly: true, fails: READ_ONLY, shown: "4" },
  ];
  for (const c of cases) {
    const { $, shell, core } = await openSettings({ settings: { auto_stop_silence_secs: 2.5 } });
    if (c.readOnly) {
      shell.reply("set_auto_stop", (a) => {
        core.settings.auto_stop_silence_secs = a.secs;
        throw READ_ONLY;
      });
    }
    user.commit($("autostop"), c.typed);
    await settle();
    assert.equal($("autostop").value, c.shown, c.typed);
    assert.equal(String(core.settings.auto_stop_silence_secs), c.shown, c.typed);
    if (c.fails) assert.deepEqual(banner($), { state: "error", badge: "error", detail: c.fails }, c.typed);
  }
});

test("pause length: a refusal that answers after a newer commit leaves the newer value", async () => {
  const { $, shell, core } = await openSettings({ settings: { auto_stop_silence_secs: 2.5 } });
  const first = deferred();
  shell.reply("set_auto_stop", () => first.promise);
  user.commit($("autostop"), "1e40");
  shell.reply("set_auto_stop", (a) => {
    core.settings.auto_stop_silence_secs = a.secs;
    return null;
  });
  user.commit($("autostop"), "3");
  await settle();
  first.reject("pause length out of range: the number of seconds is too large");
  await settle();
  assert.equal($("autostop").value, "3");
});
