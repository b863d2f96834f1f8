#include "shell/page_api_scripts.h"

#include "core/json_text.h"
#include "shell/page_call_cap.h"

namespace selvane::shell {
namespace {

constexpr std::string_view kLabelPlaceholder = "\"__SELVANE_WINDOW_LABEL__\"";
constexpr std::string_view kCallCapPlaceholder = "__SELVANE_CALL_CAP__";
constexpr std::string_view kSecretPlaceholder = "\"__SELVANE_PAGE_SECRET__\"";

// The page API. Calls go through the webview's message handler, which
// answers each one with "1"+JSON or "0"+JSON-string; events come back
// through __deliver. Everything else builds on invoke.
//
// Only this top frame reaches the core. Every message carries the load's
// secret, which lives in this closure only; the handler is taken before any
// page script runs, so nothing can stand in for it and read the secret.
// What a frame posts to the handler itself is refused for want of it.
//
// A frame that shares the page's origin can still reach this API object
// (parent.selvane). lockFrame keeps content loaded into an iframe of the
// page's document (srcdoc, a blob, an address of this origin) out of the
// page's origin: the frame is sandboxed without "allow-same-origin" before
// that document loads, and a javascript: address is dropped. It does not
// cover what the page's own script does out of its sight or by itself: an
// iframe inside a shadow root, or the about:blank document an iframe starts
// with, which has the page's origin from the moment the frame is inserted
// and which the page may write into at once. That is the page's own script
// at work, which holds this API anyway.
constexpr std::string_view kCoreScript = R"JS((function (label, secret) {
  "use strict";
  if (window.selvane || window !== window.top) return;
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.selvane;
  const post = h ? h.postMessage.bind(h) : null;
  // The page's script may replace these later; a call must neither hang on
  // its versions nor have its size checked on other text than it sends.
  const toJson = JSON.stringify, fromJson = JSON.parse;
  // An iframe of the document is sandboxed without "allow-same-origin"
  // before its document loads, and a javascript: address is dropped: both
  // would run script with this page's origin.
  const FRAMES = "iframe";
  const SANDBOX = "allow-scripts allow-forms allow-modals";
  function lockFrame(el) {
    const sandbox = el.getAttribute("sandbox");
    const tokens = sandbox === null ? SANDBOX :
      sandbox.split(/\s+/).filter((t) => t && t.toLowerCase() !== "allow-same-origin").join(" ");
    if (sandbox !== tokens) el.setAttribute("sandbox", tokens);
    const src = el.getAttribute("src");
    if (src !== null) {
      let scheme = "";
      try { scheme = new URL(src, document.baseURI).protocol; } catch (e) { scheme = ""; }
      if (scheme === "javascript:") el.removeAttribute("src");
    }
  }
  function lockWithin(node) {
    if (!(node instanceof Element)) return;
    if (node.matches(FRAMES)) lockFrame(node);
    node.querySelectorAll(FRAMES).forEach(lockFrame);
  }
  if (typeof MutationObserver === "function") {
    new MutationObserver((records) => {
      for (const r of records) {
        if (r.type === "attributes") { if (r.target.matches(FRAMES)) lockFrame(r.target); }
        else r.addedNodes.forEach(lockWithin);
      }
    }).observe(document, { childList: true, subtree: true, attributes: true,
                           attributeFilter: ["sandbox", "src", "srcdoc"] });
  }
  // The shell reads a call's arguments as JSON, so they go as a JSON copy.
  // A function, symbol or BigInt has no JSON form (and the webview would
  // leave the call pending on it), nor has a cycle: such a call is rejected
  // here, naming the argument, in the form of the core's argument errors.
  // Whatever the arguments do (a Proxy that throws included), invoke answers
  // with a promise and never throws at its caller.
  class Unsendable extends Error {}
  function jsonValue(key, value) {
    const kind = typeof value;
    if (kind === "function" || kind === "symbol" || kind === "bigint")
      throw new Unsendable("a " + kind + " cannot be sent");
    return value;
  }
  // A call carries at most CALL_CAP bytes of name and JSON arguments
  // (UTF-8). The bridge refuses a larger one too; refused here, it never
  // leaves the page.
  const CALL_CAP = __SELVANE_CALL_CAP__;
  function utf8Length(text) {
    let n = 0;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (c < 0x80) n += 1;
      else if (c < 0x800) n += 2;
      else if (c >= 0xd800 && c < 0xdc00 && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) { n += 4; i++; }
      else n += 3;
    }
    return n;
  }
  function tooLarge(call, text) {
    const units = call.length + text.length;
    if (units > CALL_CAP) return true;        // at least one byte a unit
    if (units * 3 <= CALL_CAP) return false;  // at most three bytes a unit
    return utf8Length(call) + utf8Length(text) > CALL_CAP;
  }
  // A value an error text names: whole when short, else its first 100 bytes
  // and its size, as the core's texts show one.
  const SHOWN_BYTES = 100;
  function shown(value) {
    const text = String(value);
    if (text.length * 3 <= SHOWN_BYTES) return text;
    const size = utf8Length(text);
    if (size <= SHOWN_BYTES) return text;
    let cut = "", bytes = 0;
    for (const ch of text) {
      const n = utf8Length(ch);
      if (bytes + n > SHOWN_BYTES) break;
      cut += ch;
      bytes += n;
    }
    return cut + "…(" + size + " bytes)";
  }
  function reason(e) {
    try { return shown(e && typeof e.message === "string" ? e.message : e); }
    catch (_) { return "the call cannot be made"; }
  }
  function unsendable(call, args, error) {
    const why = (e) => (e instanceof Unsendable ? e.message : "the value cannot be sent (" + reason(e) + ")");
    const head = "invalid args for command `" + shown(call) + "`: ";
    try {
      if (args !== null && typeof args === "object") {
        for (const key of Object.keys(args)) {
          try { toJson(args[key], jsonValue); }
          catch (e) { return "invalid args `" + shown(key) + "` for command `" + shown(call) + "`: " + why(e); }
        }
      }
    } catch (e) {
      return head + why(e);
    }
    return head + why(error);
  }
  function oversized(call) {
    return "invalid args for command `" + shown(call) + "`: larger than the " +
      CALL_CAP / (1024 * 1024) + " MiB a call may carry";
  }
  function invoke(call, args) {
    try {
      if (!post) return Promise.reject("the page bridge is unavailable");
      call = String(call);
      let text;
      try { text = toJson(args === undefined ? {} : args, jsonValue); }
      catch (e) { return Promise.reject(unsendable(call, args, e)); }
      if (text === undefined) text = "null";
      if (tooLarge(call, text)) return Promise.reject(oversized(call));
      return Promise.resolve(post({ call, args: fromJson(text), secret })).then((reply) => {
        const value = fromJson(reply.slice(1));
        if (reply[0] === "1") return value;
        throw value;
      });
    } catch (e) {
      return Promise.reject(reason(e));
    }
  }
  const listeners = new Map();
  async function listen(event, callback) {
    event = String(event);
    let set = listeners.get(event);
    const first = !set;
    if (first) { set = new Set(); listeners.set(event, set); }
    set.add(callback);
    if (first) {
      try { await invoke("event:listen", { event }); }
      catch (e) { listeners.delete(event); throw e; }
    }
    return () => {
      set.delete(callback);
      if (set.size === 0 && listeners.get(event) === set) {
        listeners.delete(event);
        invoke("event:unlisten", { event }).catch(() => {});
      }
    };
  }
  function deliver(event, text) {
    const set = listeners.get(event);
    if (!set) return;
    let payload;
    try { payload = fromJson(text); } catch (e) { return; }
    for (const callback of [...set]) {
      try { callback({ event, payload }); } catch (e) { console.error(e); }
    }
  }
  const win = Object.freeze({
    label,
    onMoved: (callback) => listen("window:moved", (e) => callback(e.payload)),
    startDragging: () => invoke("window:start_dragging"),
    outerPosition: () => invoke("window:outer_position"),
    scaleFactor: () => invoke("window:scale_factor"),
  });
  const app = Object.freeze({
    getVersion: () => invoke("app:version"),
    getName: () => invoke("app:name"),
  });
  const api = { invoke, listen, window: win, app };
  Object.defineProperty(api, "__deliver", { value: deliver });
  Object.defineProperty(window, "selvane", { value: api, enumerable: true });
})("__SELVANE_WINDOW_LABEL__", "__SELVANE_PAGE_SECRET__");)JS";

constexpr std::string_view kAutostartScript = R"JS((function () {
  const s = window.selvane; if (!s || s.autostart) return;
  s.autostart = Object.freeze({
    enable: () => s.invoke("autostart:enable"),
    disable: () => s.invoke("autostart:disable"),
    isEnabled: () => s.invoke("autostart:is_enabled"),
  });
})();)JS";

constexpr std::string_view kShortcutsScript = R"JS((function () {
  const s = window.selvane; if (!s || s.shortcuts) return;
  s.shortcuts = Object.freeze({
    isRegistered: (shortcut) => s.invoke("shortcuts:is_registered", { shortcut }),
    register: (shortcut) => s.invoke("shortcuts:register", { shortcut }),
    registerAll: (shortcuts) => s.invoke("shortcuts:register_all", { shortcuts }),
    unregister: (shortcut) => s.invoke("shortcuts:unregister", { shortcut }),
    unregisterAll: () => s.invoke("shortcuts:unregister_all"),
  });
})();)JS";

// Clicked links marked external (target="_blank" or data-external) open in
// the desktop's browser instead of navigating the page.
constexpr std::string_view kOpenerScript = R"JS((function () {
  const s = window.selvane; if (!s || s.opener) return;
  const openUrl = (url, withApp) => s.invoke("opener:open_url",
    withApp === undefined || withApp === null ? { url: String(url) } : { url: String(url), with: String(withApp) });
  s.opener = Object.freeze({ openUrl });
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0) return;
    const a = e.target instanceof Element ? e.target.closest("a[href]") : null;
    if (!a || !(a.target === "_blank" || a.hasAttribute("data-external"))) return;
    e.preventDefault();
    openUrl(a.href).catch((err) => console.error(err));
  });
})();)JS";

constexpr std::string_view kProcessScript = R"JS((function () {
  const s = window.selvane; if (!s || s.process) return;
  s.process = Object.freeze({
    exit: (code) => s.invoke("process:exit", { code: code === undefined ? 0 : code }),
    restart: () => s.invoke("process:restart"),
  });
})();)JS";

// check answers an update handle or null. A handle downloads with progress
// events ({event: "Started" | "Progress" | "Finished", data}) that come back
// over a channel of this page, installs, and is released by close.
constexpr std::string_view kUpdaterScript = R"JS((function () {
  const s = window.selvane; if (!s || s.updater) return;
  const channels = new Map();
  let nextChannel = 1;
  Object.defineProperty(s, "__updaterEvent", { value: (id, message) => {
    const onEvent = channels.get(id);
    if (onEvent) { try { onEvent(message); } catch (e) { console.error(e); } }
  } });
  function withChannel(call, rid, onEvent) {
    const id = nextChannel++;
    channels.set(id, typeof onEvent === "function" ? onEvent : () => {});
    return s.invoke(call, { rid, onEvent: id }).finally(() => channels.delete(id));
  }
  function handle(meta) {
    const rid = meta.rid;
    return Object.freeze({
      rid, version: meta.version, currentVersion: meta.currentVersion, date: meta.date,
      notes: meta.notes, rawJson: meta.rawJson,
      download: (onEvent) => withChannel("updater:download", rid, onEvent),
      install: () => s.invoke("updater:install", { rid }),
      downloadAndInstall: (onEvent) => withChannel("updater:download_and_install", rid, onEvent),
      close: () => s.invoke("resources:close", { rid }),
    });
  }
  s.updater = Object.freeze({
    check: (options) => s.invoke("updater:check", options || {}).then((meta) => (meta ? handle(meta) : null)),
  });
})();)JS";

}  // namespace

std::vector<std::string> global_api_scripts() {
  std::string core(kCoreScript);
  core.replace(core.find(kCallCapPlaceholder), kCallCapPlaceholder.size(), std::to_string(kPageCallCap));
  return {std::move(core),               std::string(kAutostartScript),
          std::string(kShortcutsScript), std::string(kOpenerScript),
          std::string(kProcessScript),   std::string(kUpdaterScript)};
}

std::string page_api_script_for_window(std::string_view core_script, std::string_view label,
                                       std::string_view secret) {
  std::string out(core_script);
  if (auto at = out.find(kLabelPlaceholder); at != std::string::npos)
    out.replace(at, kLabelPlaceholder.size(), json_quote(label));
  if (auto at = out.find(kSecretPlaceholder); at != std::string::npos)
    out.replace(at, kSecretPlaceholder.size(), json_quote(secret));
  return out;
}

void encode_page_reply(std::string& out, bool ok, std::string_view json) {
  out.assign(ok ? "1" : "0");
  out += json;
}

std::string event_delivery_script(std::string_view event, std::string_view payload_json) {
  std::string out = "window.selvane&&window.selvane.__deliver(";
  append_json_quoted(out, event);
  out += ',';
  append_json_quoted(out, payload_json);
  out += ");";
  return out;
}

}  // namespace selvane::shell
