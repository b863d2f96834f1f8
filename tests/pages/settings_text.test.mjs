import { test } from "node:test";
import assert from "node:assert/strict";

import { isShown, user } from "./fake_dom.mjs";
import { settle, deferred } from "./fake_shell.mjs";
import { openSettings, banner } from "./settings_harness.mjs";
import { formatPairLines, parsePairLines } from "../../web/lib/pairs.js";

test("parsePairLines: first \"=\" splits, both sides trimmed, empty left sides and lines without \"=\" dropped", () => {
  const cases = [
    ["selvain = Selvane", [["selvain", "Selvane"]]],
    ["=x", []],
    ["um=", [["um", ""]]],
    ["a = b = c", [["a", "b = c"]]],
    ["no equals here", []],
    ["", []],
    ["  \n \t ", []],
    ["one = 1\r\ntwo=2\nthree\n = 4\n  five  =  cinq  ", [["one", "1"], ["two", "2"], ["five", "cinq"]]],
    ["sign off = Best,\\nMara", [["sign off", "Best,\\nMara"]]],
    ["x = y\nx = y", [["x", "y"], ["x", "y"]]],
  ];
  for (const [text, pairs] of cases) assert.deepEqual(parsePairLines(text), pairs, JSON.stringify(text));
});

test("formatPairLines: one \"left = right\" line per pair, read back to the same pairs", () => {
  const lists = [[], [["a", "b = c"]], [["selvain", "Selvane"], ["um", ""], ["sign off", "Best,\\nMara"]]];
  for (const pairs of lists) assert.deepEqual(parsePairLines(formatPairLines(pairs)), pairs);
  assert.equal(formatPairLines([["a", "b"], ["c", ""]]), "a = b\nc = ");
  assert.equal(formatPairLines([]), "");
});

test("settings load fills both cards", async () => {
  const cases = [
    { ai_format: true, ai_provider: "ollama", cleanup: false, options: true, modelRow: true },
    { ai_format: false, ai_provider: "groq", cleanup: true, options: false, modelRow: false },
    { ai_format: true, ai_provider: "groq", cleanup: true, options: true, modelRow: false },
  ];
  for (const c of cases) {
    const { $ } = await openSettings({ settings: { ai_format: c.ai_format, ai_provider: c.ai_provider, cleanup: c.cleanup, ollama_model: "qwen2.5:7b" } });
    assert.equal($("ai-format").checked, c.ai_format);
    assert.equal(isShown($("ai-options")), c.options);
    assert.equal($("ai-ollama").checked, c.ai_provider === "ollama");
    assert.equal($("ai-groq").checked, c.ai_provider === "groq");
    assert.equal($("ollama-model-row").style.display !== "none", c.modelRow);
    assert.equal($("ollama-model").value, "qwen2.5:7b");
    assert.equal($("cleanup").checked, c.cleanup);
    assert.equal($("app-styles").value, "slack = chat\noutlook = email");
    assert.equal($("dict").value, "selvain = Selvane");
    assert.equal($("snippets").value, "sign off = Best,\\nMara\nmy email = mara@example.com");
  }
});

test("dictionary and snippets save: counts, Cleared, usage text, failures, label timing", async () => {
  const lists = [
    { area: "dict", button: "dict-save", command: "set_dictionary", rest: "Save dictionary", usage: "Use: heard = correct", log: "set_dictionary failed:" },
    { area: "snippets", button: "snippets-save", command: "set_snippets", rest: "Save snippets", usage: "Use: trigger = expansion", log: "set_snippets failed:" },
  ];
  const cases = [
    { text: "selvain = Selvane", sent: [["selvain", "Selvane"]], label: "Saved 1 ✓", ms: 1600 },
    { text: "a = b\nno equals\nc = d", sent: [["a", "b"], ["c", "d"]], label: "Saved 2 ✓", ms: 1600 },
    { text: "", sent: [], label: "Cleared", ms: 1600 },
    { text: "  \n\t", sent: [], label: "Cleared", ms: 1600 },
    { text: "no equals\nnone here either\n= x", sent: null, label: "usage", ms: 2000 },
    { text: "x = y", sent: [["x", "y"]], fails: "disk full", label: "Save failed", ms: 1600 },
  ];
  for (const l of lists) {
    for (const c of cases) {
      const replies = c.fails ? { [l.command]: () => { throw c.fails; } } : {};
      const { $, shell, clock, env, core } = await openSettings({ replies });
      const before = structuredClone(core.settings);
      user.type($(l.area), c.text);
      shell.clear();
      user.click($(l.button));
      await settle();
      const label = c.label === "usage" ? l.usage : c.label;
      assert.equal($(l.button).textContent, label, `${l.command} ${JSON.stringify(c.text)}`);
      assert.deepEqual(shell.calls, c.sent === null ? [] : [{ cmd: l.command, args: { pairs: c.sent } }]);
      if (c.sent === null) assert.deepEqual(core.settings, before, "nothing stored");
      if (c.fails) assert.ok(env.logged.some(([kind, first, second]) => kind === "error" && first === l.log && second === c.fails));
      assert.equal($(l.area).value, c.text, "the text area is not rewritten");
      await clock.advance(c.ms - 1);
      assert.equal($(l.button).textContent, label);
      await clock.advance(1);
      assert.equal($(l.button).textContent, l.rest);
    }
  }
});

test("list save labels: the timer starts when the answer arrives and is never cancelled", async () => {
  const d = deferred();
  const { $, clock } = await openSettings({ replies: { set_dictionary: () => d.promise } });
  user.type($("dict"), "a = b");
  user.click($("dict-save"));
  await clock.advance(5000);
  assert.equal($("dict-save").textContent, "Save dictionary");
  d.resolve(null);
  await settle();
  assert.equal($("dict-save").textContent, "Saved 1 ✓");
  await clock.advance(1000);
  user.type($("dict"), "nothing valid");
  user.click($("dict-save"));
  assert.equal($("dict-save").textContent, "Use: heard = correct");
  await clock.advance(600);
  assert.equal($("dict-save").textContent, "Save dictionary", "the first answer's timer still runs");
});

test("app styles save: sends the lines, reloads what the core kept, then Saved ✓", async () => {
  const { $, shell, clock, core } = await openSettings();
  user.type($("app-styles"), "slack = Chat\nteams = default\nnotion = document \n = email\nfoo = emails\njunk");
  user.type($("dict"), "unsaved = edit");
  shell.clear();
  user.click($("app-styles-save"));
  await settle();
  assert.deepEqual(shell.calls[0], { cmd: "set_app_styles", args: { pairs: [["slack", "Chat"], ["teams", "default"], ["notion", "document"], ["foo", "emails"]] } });
  assert.equal(shell.calls[1].cmd, "get_settings");
  assert.deepEqual(core.settings.app_styles, [["teams", "default"], ["notion", "document"]]);
  assert.equal($("app-styles").value, "teams = default\nnotion = document");
  assert.equal($("dict").value, "selvain = Selvane", "the reload replaces unsaved edits");
  assert.equal($("app-styles-save").textContent, "Saved ✓");
  await clock.advance(1200);
  assert.equal($("app-styles-save").textContent, "Save styles");
  user.type($("app-styles"), "nothing valid");
  user.click($("app-styles-save"));
  await settle();
  assert.deepEqual(shell.of("set_app_styles")[1].args, { pairs: [] }, "no usage text here: an empty list is sent");
  assert.equal($("app-styles-save").textContent, "Saved ✓");
});

test("model save: trimmed name, Saved ✓ then Save after 1.2 s; the input shows the name stored", async () => {
  const { $, shell, clock } = await openSettings();
  user.type($("ollama-model"), "  mistral:7b  ");
  user.click($("ollama-model-save"));
  await settle();
  assert.deepEqual(shell.of("set_ollama_model").map((c) => c.args), [{ model: "mistral:7b" }]);
  assert.equal($("ollama-model-save").textContent, "Saved ✓");
  assert.equal($("ollama-model").value, "mistral:7b");
  await clock.advance(1199);
  assert.equal($("ollama-model-save").textContent, "Saved ✓");
  await clock.advance(1);
  assert.equal($("ollama-model-save").textContent, "Save");
  // A blank name stores the default model, which the input then shows.
  user.type($("ollama-model"), "   ");
  user.click($("ollama-model-save"));
  await settle();
  assert.deepEqual(shell.of("set_ollama_model")[1].args, { model: "" });
  assert.equal($("ollama-model").value, "llama3.2:3b");
});

test("formatting switch: options at once; the note is refreshed only when switched on", async () => {
  const { $, shell, core } = await openSettings();
  shell.clear();
  user.click($("ai-format"));
  assert.equal(isShown($("ai-options")), true);
  await settle();
  assert.deepEqual(shell.names(), ["set_ai_format", "get_settings", "ai_status"]);
  assert.deepEqual(shell.calls[0].args, { enabled: true });
  shell.clear();
  user.click($("ai-format"));
  assert.equal(isShown($("ai-options")), false);
  await settle();
  assert.deepEqual(shell.names(), ["set_ai_format", "get_settings"]);
  // A failed save keeps the choice in the core: it stays.
  shell.reply("set_ai_format", (a) => {
    core.settings.ai_format = a.enabled;
    throw "save failed: permission denied";
  });
  shell.clear();
  user.click($("ai-format"));
  await settle();
  assert.deepEqual(shell.names(), ["set_ai_format", "get_settings"]);
  assert.deepEqual(banner($), { state: "error", badge: "error", detail: "save failed: permission denied" });
  assert.equal(isShown($("ai-options")), true, "the choice stays");
  // A refusal stores nothing: the switch and the options go back.
  shell.reply("set_ai_format", () => { throw "settings not saved: too large"; });
  user.click($("ai-format"));
  assert.equal(isShown($("ai-options")), false);
  await settle();
  assert.equal($("ai-format").checked, true);
  assert.equal(isShown($("ai-options")), true, "the options follow the switch back");
});

test("provider choice: model row at once, then set_ai_provider and the note", async () => {
  const { $, shell, core } = await openSettings({ settings: { ai_format: true } });
  core.ai = { ollama: false, groq_key: true };
  shell.clear();
  user.click($("ai-groq"));
  assert.equal($("ollama-model-row").style.display, "none");
  await settle();
  assert.deepEqual(shell.names(), ["set_ai_provider", "get_settings", "ai_status"]);
  assert.deepEqual(shell.calls[0].args, { provider: "groq" });
  assert.equal($("ai-status-note").textContent, "Uses your saved Groq key. Dictated text is sent to Groq's cloud for formatting.");
  assert.equal(core.settings.ollama_model, "llama3.2:3b", "the stored model name stays");
  shell.reply("set_ai_provider", () => { throw "unknown provider: ollama"; });
  shell.clear();
  user.click($("ai-ollama"));
  assert.notEqual($("ollama-model-row").style.display, "none");
  await settle();
  assert.deepEqual(shell.names(), ["set_ai_provider", "get_settings"]);
  assert.equal($("detail").textContent, "unknown provider: ollama");
  assert.equal($("ai-status-note").textContent, "Uses your saved Groq key. Dictated text is sent to Groq's cloud for formatting.", "not refreshed");
  // Refused: the choice and the model row go back to the provider held.
  assert.equal($("ai-groq").checked, true);
  assert.equal($("ollama-model-row").style.display, "none");
});

test("provider note: the four texts, the link, and a failed probe keeps the note", async () => {
  const cases = [
    ["ollama", { ollama: true, groq_key: false }, "Ollama detected ✓ — formatting runs on this machine, nothing leaves it."],
    ["ollama", { ollama: false, groq_key: true }, "Ollama not detected. Install it from ollama.com, then run ollama pull llama3.2:3b. Until then, dictation pastes unformatted."],
    ["groq", { ollama: true, groq_key: true }, "Uses your saved Groq key. Dictated text is sent to Groq's cloud for formatting."],
    ["groq", { ollama: true, groq_key: false }, "Needs a Groq API key — add it in the Engine section above."],
    ["none", { ollama: true, groq_key: false }, "Ollama detected ✓ — formatting runs on this machine, nothing leaves it."],
  ];
  for (const [provider, ai, note] of cases) {
    const ctx = await openSettings({ settings: { ai_provider: provider, ai_format: false } });
    ctx.core.ai = ai;
    await ctx.page.refreshAiStatus();
    assert.equal(ctx.$("ai-status-note").textContent, note, `${provider} ${JSON.stringify(ai)}`);
  }
  const { $, core, page, shell } = await openSettings();
  core.ai = { ollama: false, groq_key: false };
  await page.refreshAiStatus();
  const link = $("ai-status-note").querySelector("a");
  assert.equal(link.textContent, "ollama.com");
  assert.equal(link.getAttribute("target"), "_blank");
  assert.equal(link.getAttribute("rel"), "noopener");
  assert.match(link.getAttribute("href"), /^https:\/\/ollama\.com\/?$/);
  assert.equal($("ai-status-note").querySelector("code").textContent, "ollama pull llama3.2:3b");
  shell.reply("ai_status", () => { throw "probe failed"; });
  await page.refreshAiStatus();
  assert.equal($("ai-status-note").querySelector("a").textContent, "ollama.com");
  assert.notEqual($("state").className, "error");
});

test("the provider note is fetched once at start, whether or not formatting is on", async () => {
  for (const on of [true, false]) {
    const { shell, clock } = await openSettings({ settings: { ai_format: on } });
    await clock.advance(10000);
    assert.equal(shell.of("ai_status").length, 1);
  }
});

test("a saved cloud key does not refresh the provider note", async () => {
  const { $, shell } = await openSettings({ settings: { engine: "groq" }, status: { effective: "groq" } });
  shell.clear();
  user.type($("groq-key"), "gsk_new");
  user.click($("groq-key-save"));
  await settle();
  assert.equal(shell.of("ai_status").length, 0);
});

test("clean-up switch sends its position, then reads back the one held", async () => {
  const { $, shell } = await openSettings();
  shell.clear();
  user.click($("cleanup"));
  user.click($("cleanup"));
  await settle();
  // Only the latest change's answer reads the setting back.
  assert.deepEqual(shell.calls, [
    { cmd: "set_cleanup", args: { enabled: false } },
    { cmd: "set_cleanup", args: { enabled: true } },
    { cmd: "get_settings", args: {} },
  ]);
  assert.equal($("cleanup").checked, true);
});

test("failures of commands without a label of their own show in the banner", async () => {
  const cases = [
    ["set_cleanup", ($) => user.click($("cleanup")), null],
    ["set_ollama_model", ($) => user.click($("ollama-model-save")), ["ollama-model-save", "Save"]],
    ["set_app_styles", ($) => user.click($("app-styles-save")), ["app-styles-save", "Save styles"]],
    ["set_auto_stop", ($) => user.commit($("autostop"), "1e39"), null],
  ];
  for (const [command, act, label] of cases) {
    const { $, shell } = await openSettings({ replies: { [command]: () => { throw "settings.json: no space left on device"; } } });
    act($);
    await settle();
    assert.equal(shell.of(command).length, 1);
    assert.deepEqual(banner($), { state: "error", badge: "error", detail: "settings.json: no space left on device" }, command);
    if (label) assert.equal($(label[0]).textContent, label[1], "no confirmation");
  }
});
