import { test } from "node:test";
import assert from "node:assert/strict";

import { isShown, user } from "./fake_dom.mjs";
import { deferred, settle } from "./fake_shell.mjs";
import { openSettings } from "./settings_harness.mjs";
import { formatHotkey } from "../../web/lib/hotkeys.js";

// The ways a setter can answer, as the core gives them: the change taken;
// refused with nothing stored (settings.json compact and at its cap, a
// start-at-login entry that cannot be switched); or a failed save, after
// which the new value stays in memory.
const ANSWERS = {
  accepted: null,
  refused: { stores: false, text: "settings not saved: settings.json would take 16777218 bytes, more than the 16 MiB it may hold" },
  "failed save": { stores: true, text: "Permission denied (os error 13)" },
};

function answer(ctx, command, how) {
  if (!how) return;
  const store = ctx.core.replies[command];
  ctx.shell.reply(command, (args) => {
    if (how.stores) store(args);
    throw how.text;
  });
}

const checked = ($, ids) => ids.filter((id) => $(id).checked);

// Every setter the settings page calls, with the controls it touches: what
// they show, and what they should show for the settings the core holds.
const SETTERS = [
  {
    command: "set_language",
    act: ($) => user.select($("whisper-lang"), "fr"),
    shown: ($) => $("whisper-lang").value,
    held: (s) => s.language,
  },
  {
    command: "set_engine",
    act: ($) => user.click($("eng-whisper")),
    shown: ($) => checked($, ["eng-auto", "eng-parakeet", "eng-whisper", "eng-groq"]),
    held: (s) => [`eng-${s.engine}`],
  },
  {
    command: "set_whisper_fast",
    act: ($) => user.click($("whisper-fast")),
    shown: ($) => $("whisper-fast").checked,
    held: (s) => s.whisper_fast,
  },
  {
    command: "set_groq_key",
    act: ($) => {
      user.type($("groq-key"), "gsk_new");
      user.click($("groq-key-save"));
    },
    shown: ($) => $("groq-key-saved-hint").style.display === "block",
    held: (s) => s.groq_key,
  },
  {
    command: "set_input_device",
    act: ($) => user.select($("mic-device"), "USB Headset"),
    shown: ($) => $("mic-device").value,
    held: (s) => s.input_device ?? "",
  },
  {
    command: "set_dictation_mode",
    act: ($) => user.click($("dm-ptt")),
    shown: ($) => [checked($, ["dm-toggle", "dm-continuous", "dm-ptt"]), isShown($("pause-field"))],
    held: (s) => [[{ toggle: "dm-toggle", continuous: "dm-continuous", push_to_talk: "dm-ptt" }[s.dictation_mode]], s.dictation_mode !== "push_to_talk"],
  },
  {
    command: "set_auto_stop",
    act: ($) => user.commit($("autostop"), "4"),
    shown: ($) => $("autostop").value,
    held: (s) => String(s.auto_stop_silence_secs),
  },
  {
    command: "set_autostart",
    act: ($) => user.click($("autostart")),
    shown: ($) => $("autostart").checked,
    held: (s) => s.autostart,
  },
  {
    command: "set_hotkey",
    act: ($, doc) => {
      user.click($("hk-change"));
      user.key(doc, { code: "KeyJ", key: "j", ctrlKey: true, altKey: true });
    },
    shown: ($) => $("hkval").textContent,
    held: (s) => formatHotkey(s.hotkey),
  },
  {
    command: "set_mute_hotkey",
    act: ($, doc) => {
      user.click($("mute-hk-change"));
      user.key(doc, { code: "KeyK", key: "k", ctrlKey: true, altKey: true });
    },
    shown: ($) => $("mute-hkval").textContent,
    held: (s) => formatHotkey(s.mute_hotkey),
  },
  {
    command: "set_ai_format",
    act: ($) => user.click($("ai-format")),
    shown: ($) => [$("ai-format").checked, isShown($("ai-options"))],
    held: (s) => [s.ai_format, s.ai_format],
  },
  {
    command: "set_ai_provider",
    act: ($) => user.click($("ai-groq")),
    shown: ($) => [checked($, ["ai-ollama", "ai-groq"]), isShown($("ollama-model-row"))],
    held: (s) => [[`ai-${s.ai_provider}`], s.ai_provider === "ollama"],
  },
  {
    command: "set_ollama_model",
    act: ($) => {
      user.type($("ollama-model"), "  mistral:7b ");
      user.click($("ollama-model-save"));
    },
    shown: ($) => $("ollama-model").value,
    held: (s) => s.ollama_model,
  },
  {
    command: "set_cleanup",
    act: ($) => user.click($("cleanup")),
    shown: ($) => $("cleanup").checked,
    held: (s) => s.cleanup,
  },
];

test("after a setter answers, taken or not, the controls it touched show what the core holds", async () => {
  const wrong = [];
  for (const setter of SETTERS) {
    for (const [how, reply] of Object.entries(ANSWERS)) {
      const ctx = await openSettings({ settings: { ai_format: true } });
      const { $, doc, core, shell } = ctx;
      const before = structuredClone(core.settings);
      answer(ctx, setter.command, reply);
      shell.clear();
      setter.act($, doc);
      await settle();
      const what = `${setter.command}, ${how}`;
      assert.equal(shell.of(setter.command).length, 1, what);
      // The case changes what the core holds exactly when it stores.
      assert.equal(JSON.stringify(setter.held(core.settings)) === JSON.stringify(setter.held(before)), how === "refused", what);
      const shown = setter.shown($);
      const held = setter.held(core.settings);
      if (JSON.stringify(shown) !== JSON.stringify(held)) wrong.push(`${what}: shows ${JSON.stringify(shown)}, holds ${JSON.stringify(held)}`);
    }
  }
  assert.deepEqual(wrong, []);
});

// A user quicker than the core: an answer to an older change leaves alone a
// control whose newer change is still unanswered.
test("an answer to an older change leaves the newer choice on show", async () => {
  const cases = [
    { command: "set_autostart", act: ($) => user.click($("autostart")), shown: ($) => $("autostart").checked, times: 3, latest: true },
    { command: "set_cleanup", act: ($) => user.click($("cleanup")), shown: ($) => $("cleanup").checked, times: 3, latest: false },
    // The same number twice: only the order of the commits tells them apart.
    { command: "set_auto_stop", act: ($, i) => user.commit($("autostop"), ["7", "8", "7"][i]), shown: ($) => $("autostop").value, times: 3, latest: "7" },
  ];
  for (const c of cases) {
    const { $, shell, core } = await openSettings();
    const answers = [];
    shell.reply(c.command, (args) => {
      const d = deferred();
      answers.push({ d, args });
      return d.promise;
    });
    for (let i = 0; i < c.times; i++) c.act($, i);
    await settle();
    assert.equal(answers.length, c.times, c.command);
    // The first is refused: the core still holds the value from before.
    answers[0].d.reject(ANSWERS.refused.text);
    await settle();
    assert.equal(shell.of("get_settings").length > 0, true, c.command);
    assert.deepEqual(c.shown($), c.latest, `${c.command}: the newest choice stays while it is unanswered`);
    // The newest is taken; the one between answers last and is stale too.
    core.replies[c.command](answers[c.times - 1].args);
    answers[c.times - 1].d.resolve(null);
    await settle();
    answers[1].d.reject(ANSWERS.refused.text);
    await settle();
    assert.deepEqual(c.shown($), c.latest, `${c.command}: after every answer`);
  }
});

// Text typed into the field after the call went out is the user's newer
// work: the answer does not replace it.
test("a text field edited while its setter is unanswered keeps the edit", async () => {
  const cases = [
    { command: "set_ollama_model", send: ($) => { user.type($("ollama-model"), "mistral:7b"); user.click($("ollama-model-save")); }, field: "ollama-model" },
    { command: "set_auto_stop", send: ($) => user.commit($("autostop"), "9"), field: "autostop" },
  ];
  for (const c of cases) {
    for (const how of Object.keys(ANSWERS)) {
      const { $, shell, core } = await openSettings({ settings: { ai_format: true } });
      const d = deferred();
      let sent;
      shell.reply(c.command, (args) => {
        sent = args;
        return d.promise;
      });
      c.send($);
      user.type($(c.field), "12 typed");
      if (ANSWERS[how]?.stores !== false) core.replies[c.command](sent);
      if (ANSWERS[how]) d.reject(ANSWERS[how].text);
      else d.resolve(null);
      await settle();
      assert.equal($(c.field).value, "12 typed", `${c.command}, ${how}`);
    }
  }
});
