// Clocks, timers and the window the page scripts run against. The page tests
// hand in their own.
export function browserEnv() {
  return {
    doc: document,
    win: window,
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (id) => window.clearTimeout(id),
    setInterval: (fn, ms) => window.setInterval(fn, ms),
    now: () => performance.now(),
    requestFrame: (fn) => window.requestAnimationFrame(fn),
    console: window.console,
    storage: (() => {
      try {
        return window.localStorage;
      } catch {
        return null;
      }
    })(),
  };
}
