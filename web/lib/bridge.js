// The pages' one way to the program: the page API that the window shell
// injects as window.selvane. Event handlers here receive the payload alone.

const MISSING = "the page bridge is unavailable";

export function makeBridge(api) {
  const present = !!(api && typeof api.invoke === "function");
  // Always a promise that settles: a page API that throws (arguments it
  // cannot copy, say) rejects it instead of throwing at the caller.
  const invoke = (command, args) => {
    if (!present) return Promise.reject(MISSING);
    try {
      return Promise.resolve(api.invoke(command, args === undefined ? {} : args));
    } catch (error) {
      let text = "the call cannot be made";
      try { text = errorText(error); } catch { /* an error that cannot even be read */ }
      return Promise.reject(text);
    }
  };
  return {
    present,
    invoke,
    // Resolves once the subscription is in place; events sent before that are missed.
    listen(event, handler) {
      if (!present) return Promise.reject(MISSING);
      return api.listen(event, (e) => handler(e ? e.payload : undefined));
    },
    // The own window's moves, {x, y} of its outer corner in physical pixels.
    onMoved(handler) {
      if (!present || !api.window) return Promise.reject(MISSING);
      return api.window.onMoved(handler);
    },
    startDragging: () => invoke("window:start_dragging"),
    toggleMaximize: () => invoke("window:toggle_maximize_on_drag_region"),
    appVersion: () => (present && api.app ? api.app.getVersion() : Promise.reject(MISSING)),
    // The shell's updater and process control, for the update row.
    updater: present ? api.updater : undefined,
    process: present ? api.process : undefined,
  };
}

export const pageBridge = () => makeBridge(globalThis.window ? globalThis.window.selvane : undefined);

// A rejection carries the core's error text; anything else is turned into text.
export function errorText(error) {
  if (typeof error === "string") return error;
  if (error && typeof error.message === "string") return error.message;
  return String(error);
}
