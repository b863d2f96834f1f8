// The frame of the settings window: the status banner, the download
// progress, the model-status line with the download button, the Permissions
// card and the Guide link.

const DOWNLOAD_LABELS = {
  parakeet: "Download Parakeet model (~600 MB, one-time)",
  whisper: "Download Whisper model (~75–150 MB, one-time)",
};
const GUIDE_LABEL = "Guide";
const GUIDE_UNAVAILABLE_MS = 2000;

export function setupFrame(page) {
  const { el, invoke, env } = page;
  const banner = el("state");
  const badge = el("badge");
  const detail = el("detail");
  const track = el("dl-progress-track");
  const bar = el("dl-progress-bar");
  const dl = el("dl");
  const permCard = el("perm-card");
  // Set while our own download runs: a model-status refresh must not offer
  // the button again meanwhile, or a second download could start.
  let downloading = false;

  // The banner's class doubles as the page's record of the current state.
  // Every paint counts, so the setting errors below know whether the banner
  // still shows what they put there.
  let paints = 0;
  function paint(state, badgeText, text) {
    paints += 1;
    banner.className = state;
    badge.textContent = badgeText;
    detail.textContent = text;
  }
  function showState(state, text) {
    const name = String(state);
    paint(name, name, text === undefined || text === null ? "" : String(text));
  }
  const currentState = () => banner.className;

  // The errors that setters left in the banner, the latest last, each with
  // what the banner showed before it; at most one per setter. They count
  // only while nothing else has painted the banner since. A setter's next
  // success takes its error away, so an old refusal never stands over a
  // value that has been saved since.
  let settingErrors = [];
  let settingErrorsPaint = -1;
  const liveSettingErrors = () => (settingErrorsPaint === paints ? settingErrors : []);
  function dropSettingError(errors, command) {
    const at = errors.findIndex((e) => e.command === command);
    if (at < 0) return null;
    const [dropped] = errors.splice(at, 1);
    if (at < errors.length) errors[at].before = dropped.before;
    return at === errors.length ? dropped.before : null;
  }
  function showSettingError(command, error) {
    const errors = liveSettingErrors();
    const top = errors[errors.length - 1];
    const before = top && top.command === command ? top.before :
      { state: banner.className, badge: badge.textContent, text: detail.textContent };
    dropSettingError(errors, command);
    errors.push({ command, before });
    showState("error", page.errorText(error));
    settingErrors = errors;
    settingErrorsPaint = paints;
  }
  function settingSaved(command) {
    const errors = liveSettingErrors();
    const uncovered = dropSettingError(errors, command);
    if (uncovered) paint(uncovered.state, uncovered.badge, uncovered.text);
    settingErrors = errors;
    settingErrorsPaint = paints;
  }

  // A state from the core says what the program did (a hotkey that failed at
  // start-up, a recording under way); a page that starts listening is handed
  // the current one at once. The start-up model status would paint over it
  // with a readiness it cannot vouch for, so it leaves the banner to it.
  let coreStateSeen = false;
  function onCoreState(p) {
    coreStateSeen = true;
    showState(p ? p.state : "", p ? p.detail : "");
  }

  function onProgress(p) {
    if (currentState() !== "downloading") return;
    const { pct, done_mb: done, total_mb: total } = p || {};
    if (pct !== null && pct !== undefined && total !== null && total !== undefined) {
      detail.textContent = `${pct}% · ${done}/${total} MB`;
      track.style.display = "block";
      bar.style.width = `${pct}%`;
    } else {
      detail.textContent = `${done} MB downloaded…`;
      track.style.display = "none";
    }
  }

  function showDownloadButton(label) {
    dl.textContent = label;
    dl.style.display = "inline-block";
    dl.disabled = false;
  }
  const hideDownloadButton = () => {
    dl.style.display = "none";
  };

  async function refreshModelStatus({ atStartup = false } = {}) {
    const status = await invoke("model_status");
    const show = atStartup && coreStateSeen ? () => {} : showState;
    const engine = status.effective;
    for (const radio of page.engineRadios()) radio.checked = radio.value === status.engine;
    page.updateEngineDisplay(status.engine, status.effective);
    if (engine === "groq") {
      hideDownloadButton();
      page.showKeySaved(!!status.exists);
      if (status.loaded) show("idle", "groq ready — press your hotkey and speak");
      else show("error", "enter your Groq API key below to use the groq engine");
      return;
    }
    if (status.loaded) {
      show("idle", `${engine} ready — press your hotkey and speak`);
      hideDownloadButton();
    } else {
      // A model that is there but does not load can be downloaded again.
      if (status.exists) show("error", `${engine} model present but failed to load`);
      else show("error", `${engine} model not downloaded yet`);
      if (!downloading) showDownloadButton(DOWNLOAD_LABELS[engine] || "Download model");
    }
  }

  async function download() {
    const label = dl.textContent;
    dl.disabled = true;
    dl.style.display = "none";
    bar.style.width = "0%";
    showState("downloading", "downloading model — this can take a minute…");
    downloading = true;
    try {
      try {
        await invoke("download_model");
      } finally {
        downloading = false;
      }
      await refreshModelStatus();
    } catch (error) {
      showState("error", page.errorText(error));
      showDownloadButton(label);
    } finally {
      track.style.display = "none";
    }
  }

  function setMark(span, granted) {
    span.textContent = granted ? "✓ granted" : "✗ not granted";
    span.className = granted ? "mark-ok" : "mark-bad";
  }

  async function checkPermissions() {
    let reply;
    try {
      reply = await invoke("permission_status");
    } catch {
      permCard.style.display = "none";
      return;
    }
    if (!reply || !reply.relevant) {
      permCard.style.display = "none";
      return;
    }
    const mic = reply.microphone === "granted";
    const ax = reply.accessibility === "granted";
    setMark(el("perm-mic-state"), mic);
    setMark(el("perm-ax-state"), ax);
    permCard.style.display = mic && ax ? "none" : "block";
  }

  function wirePermissions() {
    const open = (pane) => invoke("open_privacy_settings", { pane }).catch(() => {});
    el("perm-mic-open").addEventListener("click", () => open("microphone"));
    el("perm-ax-open").addEventListener("click", () => open("accessibility"));
  }

  function wireGuide() {
    const link = el("guide-link");
    link.addEventListener("click", () => {
      invoke("open_guide").catch((error) => {
        env.console.error("open_guide failed:", error);
        link.textContent = "Guide unavailable";
        env.setTimeout(() => {
          link.textContent = GUIDE_LABEL;
        }, GUIDE_UNAVAILABLE_MS);
      });
    });
  }

  const wireDownload = () => dl.addEventListener("click", download);

  return { showState, showSettingError, settingSaved, currentState, onCoreState, onProgress, refreshModelStatus, checkPermissions, wirePermissions, wireGuide, wireDownload };
}
