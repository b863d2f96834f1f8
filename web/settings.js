// The settings window: start-up of the page and the operations its cards
// share (showState, loadSettings, refreshModelStatus).
import { errorText, pageBridge } from "./lib/bridge.js";
import { browserEnv } from "./lib/env.js";
import { oneAtATime } from "./lib/one_at_a_time.js";
import { pageUpdates } from "./updates.js";
import { setupFrame } from "./settings/frame.js";
import { setupEngineCard } from "./settings/engine.js";
import { setupActivationCard } from "./settings/activation.js";
import { setupTextCards } from "./settings/text.js";

const POLL_MS = 2000;

export function startSettingsPage({ bridge, env, updates = pageUpdates }) {
  const { doc } = env;
  const ignore = () => {};
  const page = {
    doc,
    win: env.win,
    env,
    bridge,
    el: (id) => doc.getElementById(id),
    invoke: (command, args) => bridge.invoke(command, args),
    errorText,
  };

  // The cards, the handle they share and the language list.
  const frame = setupFrame(page);
  const engine = setupEngineCard(page);
  const activation = setupActivationCard(page);
  const text = setupTextCards(page);
  // Each setter's latest call, counted: only its answer may write the
  // setter's controls, so an older answer never undoes a newer choice.
  const latestCall = new Map();
  Object.assign(page, {
    showState: frame.showState,
    // A setter's call: a refusal is shown in the banner, and the setter's
    // next success takes it away again. The promise settles as the call did.
    // With `show`, the controls the setter touched then show what the core
    // holds, whatever the answer: a refused change is not in it, and a
    // change whose save failed still is.
    change(command, args, show) {
      const call = bridge.invoke(command, args).then(
        (reply) => {
          frame.settingSaved(command);
          return reply;
        },
        (error) => {
          frame.showSettingError(command, error);
          throw error;
        },
      );
      if (show) {
        const id = (latestCall.get(command) ?? 0) + 1;
        latestCall.set(command, id);
        const showHeld = () => {
          if (latestCall.get(command) !== id) return;
          bridge.invoke("get_settings").then((settings) => {
            if (settings && latestCall.get(command) === id) show(settings);
          }, ignore);
        };
        call.then(showHeld, showHeld);
      }
      return call;
    },
    currentState: frame.currentState,
    refreshModelStatus: frame.refreshModelStatus,
    updateEngineDisplay: engine.updateEngineDisplay,
    showKeySaved: engine.showKeySaved,
    engineRadios: engine.radios,
    refreshAiStatus: text.refreshAiStatus,
    async loadSettings() {
      const settings = await bridge.invoke("get_settings");
      engine.fill(settings);
      text.fill(settings);
      activation.fill(settings);
    },
  });
  page.engine = engine;
  page.activation = activation;
  page.text = text;
  engine.fillLanguages();
  updates.attachUpdates({ doc, bridge, env });

  // The version label's tooltip and the what's-new card.
  const version = page.el("app-version");
  version.title = "See what's new";
  updates.buildChangelogCard();

  // The Guide link.
  frame.wireGuide();

  // The version label, and the what's-new banner once per version.
  bridge.appVersion().then((v) => {
    version.textContent = `v${v}`;
    updates.showWhatsNewBanner(v);
  }, ignore);

  // The core's state and download-progress events.
  bridge.listen("selvane://state", frame.onCoreState).catch(ignore);
  bridge.listen("selvane://download-progress", frame.onProgress).catch(ignore);

  // The download button and the cards' controls.
  frame.wireDownload();
  engine.wire();
  text.wire();
  activation.wire();

  // The update row, "Check for updates" and the silent check at load.
  updates.onUpdateState(updates.renderUpdateRow);
  page.el("check-updates").addEventListener("click", () => updates.checkForUpdates(false));
  page.el("update-dismiss").addEventListener("click", () => updates.dismissUpdateRow());
  Promise.resolve(updates.checkForUpdates(true)).catch(ignore);

  // The stored settings, then the model status and the provider note.
  page.loadSettings().then(() => {
    frame.refreshModelStatus({ atStartup: true }).catch(ignore);
    text.refreshAiStatus();
  }, ignore);

  // The microphone list.
  engine.refreshDevices(true);

  // The permissions note, now and on a timer.
  frame.wirePermissions();
  const checkPermissions = oneAtATime(frame.checkPermissions);
  checkPermissions().catch(ignore);
  env.setInterval(() => checkPermissions().catch(ignore), POLL_MS);

  // The microphone list again on a press on the select and on a timer.
  engine.watchDevices(POLL_MS);

  return page;
}

if (globalThis.document && globalThis.window) {
  startSettingsPage({ bridge: pageBridge(), env: browserEnv() });
  console.log("[settings] ready");
}
