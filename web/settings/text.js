// The "AI Formatting" and "Text processing" cards: the rewrite switch, its
// provider and local model, the app styles, the clean-up switch, the
// dictionary and the snippets.
import { formatPairLines, parsePairLines } from "../lib/pairs.js";

const SAVED_MS = 1200;
const LIST_ANSWER_MS = 1600;
const USAGE_MS = 2000;
const LOCAL_SERVER_SITE = "https://ollama.com";
const LOCAL_SERVER_HOST = "ollama.com";

const PAIR_LISTS = [
  { button: "dict-save", area: "dict", command: "set_dictionary", rest: "Save dictionary", usage: "Use: heard = correct", log: "set_dictionary failed:" },
  { button: "snippets-save", area: "snippets", command: "set_snippets", rest: "Save snippets", usage: "Use: trigger = expansion", log: "set_snippets failed:" },
];

export function setupTextCards(page) {
  const { el, invoke, env, doc } = page;
  const aiFormat = el("ai-format");
  const options = el("ai-options");
  const modelRow = el("ollama-model-row");
  const model = el("ollama-model");
  const note = el("ai-status-note");
  const cleanup = el("cleanup");
  const providerRadios = () => doc.querySelectorAll('input[name="aiprov"]');
  const ignore = () => {};
  const later = (ms, fn) => env.setTimeout(fn, ms);

  // Each writes the controls of one setter from the settings the core holds.
  function showFormat(settings) {
    aiFormat.checked = !!settings.ai_format;
    options.style.display = settings.ai_format ? "" : "none";
  }
  function showProvider(settings) {
    for (const radio of providerRadios()) radio.checked = radio.value === settings.ai_provider;
    modelRow.style.display = settings.ai_provider === "ollama" ? "" : "none";
  }
  const showModel = (settings) => {
    model.value = settings.ollama_model ?? "";
  };
  const showCleanup = (settings) => {
    cleanup.checked = !!settings.cleanup;
  };

  function fill(settings) {
    showFormat(settings);
    showProvider(settings);
    showModel(settings);
    el("app-styles").value = formatPairLines(settings.app_styles);
    el("dict").value = formatPairLines(settings.dictionary);
    el("snippets").value = formatPairLines(settings.snippets);
    showCleanup(settings);
  }

  // The note is built from elements; none of its text comes from the core.
  function writeNote(parts) {
    note.textContent = "";
    for (const part of parts) {
      if (typeof part === "string") {
        note.append(part);
        continue;
      }
      const node = doc.createElement(part.tag);
      node.textContent = part.text;
      if (part.tag === "a") {
        node.href = part.href;
        node.target = "_blank";
        node.rel = "noopener";
      }
      note.appendChild(node);
    }
  }

  async function refreshAiStatus() {
    let status;
    try {
      status = await invoke("ai_status");
    } catch {
      return;
    }
    const checked = [...providerRadios()].find((r) => r.checked);
    const provider = checked ? checked.value : "ollama";
    if (provider === "groq") {
      writeNote([status.groq_key
        ? "Uses your saved Groq key. Dictated text is sent to Groq's cloud for formatting."
        : "Needs a Groq API key — add it in the Engine section above."]);
    } else if (status.ollama) {
      writeNote(["Ollama detected ✓ — formatting runs on this machine, nothing leaves it."]);
    } else {
      writeNote([
        "Ollama not detected. Install it from ",
        { tag: "a", text: LOCAL_SERVER_HOST, href: LOCAL_SERVER_SITE },
        ", then run ",
        { tag: "code", text: "ollama pull llama3.2:3b" },
        ". Until then, dictation pastes unformatted.",
      ]);
    }
  }

  function savePairList(spec) {
    const button = el(spec.button);
    const area = el(spec.area);
    const rest = () => {
      button.textContent = spec.rest;
    };
    const pairs = parsePairLines(area.value);
    if (pairs.length === 0 && area.value.trim() !== "") {
      button.textContent = spec.usage;
      later(USAGE_MS, rest);
      return;
    }
    invoke(spec.command, { pairs }).then(
      () => {
        button.textContent = pairs.length ? `Saved ${pairs.length} ✓` : "Cleared";
        later(LIST_ANSWER_MS, rest);
      },
      (error) => {
        button.textContent = "Save failed";
        env.console.error(spec.log, error);
        later(LIST_ANSWER_MS, rest);
      },
    );
  }

  function wire() {
    aiFormat.addEventListener("change", () => {
      const enabled = aiFormat.checked;
      options.style.display = enabled ? "" : "none";
      page.change("set_ai_format", { enabled }, showFormat).then(() => {
        if (enabled) refreshAiStatus();
      }, ignore);
    });
    for (const radio of providerRadios()) {
      radio.addEventListener("change", () => {
        if (!radio.checked) return;
        modelRow.style.display = radio.value === "ollama" ? "" : "none";
        page.change("set_ai_provider", { provider: radio.value }, showProvider).then(() => refreshAiStatus(), ignore);
      });
    }
    const modelSave = el("ollama-model-save");
    modelSave.addEventListener("click", () => {
      const typed = model.value;
      // Text typed since is the user's newer work and stays.
      const show = (settings) => {
        if (model.value === typed) showModel(settings);
      };
      page.change("set_ollama_model", { model: typed.trim() }, show).then(() => {
        modelSave.textContent = "Saved ✓";
        later(SAVED_MS, () => {
          modelSave.textContent = "Save";
        });
      }, ignore);
    });
    const stylesSave = el("app-styles-save");
    stylesSave.addEventListener("click", () => {
      const pairs = parsePairLines(el("app-styles").value);
      page.change("set_app_styles", { pairs }).then(async () => {
        // The core keeps only valid lines; reloading shows what it kept.
        await page.loadSettings().catch(() => {});
        stylesSave.textContent = "Saved ✓";
        later(SAVED_MS, () => {
          stylesSave.textContent = "Save styles";
        });
      }, ignore);
    });
    cleanup.addEventListener("change", () => {
      page.change("set_cleanup", { enabled: cleanup.checked }, showCleanup).catch(ignore);
    });
    for (const spec of PAIR_LISTS) el(spec.button).addEventListener("click", () => savePairList(spec));
  }

  return { fill, wire, refreshAiStatus };
}
