// The update row, the version label's what's-new card and the what's-new
// banner of the settings window. The settings page calls these at its
// start-up; until they are filled in they show nothing and check nothing.
//
// attachUpdates receives what the pieces work with before any other call:
// { doc, bridge, env } (bridge.appVersion, bridge.updater, bridge.process;
// env.storage is the page's local storage, env.console its console).

let context = null;
let current = { phase: "idle" };
let listener = null;

export function attachUpdates(ctx) {
  context = ctx;
}

export function setUpdateState(state) {
  current = state;
  if (listener) listener(state);
}

export function onUpdateState(fn) {
  listener = fn;
  fn(current);
}

export function renderUpdateRow(_state) {}

export async function checkForUpdates(_silent) {}

export function startUpdateDownload() {}

export function cancelUpdateDownload() {}

export function installUpdateAndRestart() {}

export function dismissUpdateRow() {}

export function parseChangelog(_text) {
  return [];
}

export function changelogEntries() {
  return [];
}

export function buildChangelogCard() {}

export function setChangelogVisible(_show) {}

export function showWhatsNewBanner(_version) {}

export const attachedContext = () => context;
