// A small DOM for the page tests: parses the pages' own HTML and offers what
// their scripts use (ids, classes, attributes, text, form controls, events).
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";

const VOID = new Set(["meta", "link", "input", "br", "hr", "img", "col", "source", "wbr"]);
const here = path.dirname(fileURLToPath(import.meta.url));
export const webDir = path.resolve(here, "../../web");

class Node {
  constructor(doc) {
    this.ownerDocument = doc;
    this.parentNode = null;
    this.childNodes = [];
  }
  get textContent() {
    return this.childNodes.map((c) => c.textContent).join("");
  }
}

class Text extends Node {
  constructor(doc, data) {
    super(doc);
    this.data = data;
  }
  get textContent() {
    return this.data;
  }
  set textContent(v) {
    this.data = String(v);
  }
}

class ClassList {
  constructor(el) {
    this.el = el;
  }
  get items() {
    return (this.el.getAttribute("class") || "").split(/\s+/).filter(Boolean);
  }
  write(items) {
    this.el.setAttribute("class", items.join(" "));
  }
  contains(c) {
    return this.items.includes(c);
  }
  add(...cs) {
    const items = this.items;
    for (const c of cs) if (!items.includes(c)) items.push(c);
    this.write(items);
  }
  remove(...cs) {
    this.write(this.items.filter((c) => !cs.includes(c)));
  }
  toggle(c, force) {
    const on = force === undefined ? !this.contains(c) : !!force;
    if (on) this.add(c);
    else this.remove(c);
    return on;
  }
}

function parseStyle(text) {
  const style = {};
  for (const decl of String(text || "").split(";")) {
    const at = decl.indexOf(":");
    if (at < 0) continue;
    const name = decl.slice(0, at).trim().replace(/-([a-z])/g, (_, c) => c.toUpperCase());
    style[name] = decl.slice(at + 1).trim();
  }
  return style;
}

export class Element extends Node {
  constructor(doc, tag) {
    super(doc);
    this.tagName = tag.toUpperCase();
    this.attrs = new Map();
    this.listeners = new Map();
    this.style = {};
    this.classList = new ClassList(this);
    this.scrollLeft = 0;
    this.scrollWidth = 0;
    this._value = null;
    this._checked = false;
    this._selected = false;
    this.focused = false;
  }
  getAttribute(n) {
    return this.attrs.has(n) ? this.attrs.get(n) : null;
  }
  setAttribute(n, v) {
    this.attrs.set(n, String(v));
    if (n === "style") this.style = parseStyle(v);
  }
  hasAttribute(n) {
    return this.attrs.has(n);
  }
  removeAttribute(n) {
    this.attrs.delete(n);
  }
  get id() {
    return this.getAttribute("id") || "";
  }
  get className() {
    return this.getAttribute("class") || "";
  }
  set className(v) {
    this.setAttribute("class", v);
  }
  get textContent() {
    return super.textContent;
  }
  set textContent(v) {
    for (const c of this.childNodes) c.parentNode = null;
    this.childNodes = [];
    const text = String(v);
    if (text !== "") this.appendChild(new Text(this.ownerDocument, text));
    if (this.tagName === "SELECT") this._resetSelection();
  }
  get children() {
    return this.childNodes.filter((c) => c instanceof Element);
  }
  appendChild(child) {
    if (child.parentNode) child.parentNode.removeChild(child);
    child.parentNode = this;
    this.childNodes.push(child);
    if (this.tagName === "SELECT" && child.tagName === "OPTION") this._resetSelection();
    return child;
  }
  append(...nodes) {
    for (const n of nodes) this.appendChild(typeof n === "string" ? new Text(this.ownerDocument, n) : n);
  }
  replaceChildren(...nodes) {
    this.textContent = "";
    this.append(...nodes);
  }
  removeChild(child) {
    this.childNodes = this.childNodes.filter((c) => c !== child);
    child.parentNode = null;
    if (this.tagName === "SELECT") this._resetSelection();
    return child;
  }
  remove() {
    if (this.parentNode) this.parentNode.removeChild(this);
  }
  // Form controls.
  get type() {
    return (this.getAttribute("type") || "").toLowerCase();
  }
  get name() {
    return this.getAttribute("name") || "";
  }
  get value() {
    if (this.tagName === "SELECT") {
      const o = this.options[this.selectedIndex];
      return o ? o.value : "";
    }
    if (this.tagName === "OPTION") return this.hasAttribute("value") ? this.getAttribute("value") : this.textContent;
    if (this._value !== null) return this._value;
    if (this.tagName === "TEXTAREA") return this.textContent;
    if (this.type === "checkbox" || this.type === "radio") return this.getAttribute("value") ?? "on";
    return this.getAttribute("value") ?? "";
  }
  set value(v) {
    if (this.tagName === "SELECT") {
      const found = this.options.find((o) => o.value === String(v));
      for (const o of this.options) o._selected = o === found;
      return;
    }
    if (this.tagName === "OPTION") {
      this.setAttribute("value", v);
      return;
    }
    this._value = String(v);
  }
  get checked() {
    return this._checked;
  }
  set checked(v) {
    this._checked = !!v;
    if (this._checked && this.type === "radio" && this.name) {
      for (const other of this.ownerDocument.querySelectorAll(`input[name="${this.name}"]`))
        if (other !== this) other._checked = false;
    }
  }
  get disabled() {
    return this.hasAttribute("disabled");
  }
  set disabled(v) {
    if (v) this.setAttribute("disabled", "");
    else this.removeAttribute("disabled");
  }
  get options() {
    return this.children.filter((c) => c.tagName === "OPTION");
  }
  get selectedIndex() {
    return this.options.findIndex((o) => o._selected);
  }
  get selected() {
    return this._selected;
  }
  _resetSelection() {
    const opts = this.options;
    if (opts.length && !opts.some((o) => o._selected)) opts[0]._selected = true;
  }
  focus() {
    this.focused = true;
  }
  // Reflected attributes the scripts set as properties.
  get title() {
    return this.getAttribute("title") || "";
  }
  set title(v) {
    this.setAttribute("title", v);
  }
  get placeholder() {
    return this.getAttribute("placeholder") || "";
  }
  set placeholder(v) {
    this.setAttribute("placeholder", v);
  }
  get href() {
    return this.getAttribute("href") || "";
  }
  set href(v) {
    this.setAttribute("href", v);
  }
  get target() {
    return this.getAttribute("target") || "";
  }
  set target(v) {
    this.setAttribute("target", v);
  }
  get rel() {
    return this.getAttribute("rel") || "";
  }
  set rel(v) {
    this.setAttribute("rel", v);
  }
  // Events: listeners run on the target, then bubble to the ancestors, the
  // document and the window.
  addEventListener(type, fn) {
    if (!this.listeners.has(type)) this.listeners.set(type, []);
    this.listeners.get(type).push(fn);
  }
  removeEventListener(type, fn) {
    const list = this.listeners.get(type);
    if (list) this.listeners.set(type, list.filter((f) => f !== fn));
  }
  dispatchEvent(event) {
    return dispatch(this, event);
  }
  matches(selector) {
    return matchesSelector(this, selector);
  }
  closest(selector) {
    for (let n = this; n instanceof Element; n = n.parentNode) if (n.matches(selector)) return n;
    return null;
  }
  querySelectorAll(selector) {
    return new NodeList(descendants(this).filter((e) => e.matches(selector)));
  }
  querySelector(selector) {
    return this.querySelectorAll(selector)[0] || null;
  }
}

// What querySelectorAll answers in a browser: iterable and indexable, but
// without the array methods.
class NodeList {
  constructor(items) {
    items.forEach((item, i) => {
      this[i] = item;
    });
    this.length = items.length;
  }
  item(i) {
    return this[i] ?? null;
  }
  forEach(fn) {
    for (let i = 0; i < this.length; i++) fn(this[i], i, this);
  }
  *[Symbol.iterator]() {
    for (let i = 0; i < this.length; i++) yield this[i];
  }
}

function descendants(root) {
  const out = [];
  const walk = (n) => {
    for (const c of n.childNodes)
      if (c instanceof Element) {
        out.push(c);
        walk(c);
      }
  };
  walk(root);
  return out;
}

function matchesCompound(el, compound) {
  const re = /([a-zA-Z][\w-]*)|#([\w-]+)|\.([\w-]+)|\[([\w-]+)(?:="?([^"\]]*)"?)?\]/g;
  let m;
  let used = 0;
  while ((m = re.exec(compound))) {
    used += m[0].length;
    if (m[1] && el.tagName !== m[1].toUpperCase()) return false;
    if (m[2] && el.id !== m[2]) return false;
    if (m[3] && !el.classList.contains(m[3])) return false;
    if (m[4] && (!el.hasAttribute(m[4]) || (m[5] !== undefined && el.getAttribute(m[4]) !== m[5]))) return false;
  }
  if (used !== compound.length) throw new Error(`fake DOM: unsupported selector ${compound}`);
  return true;
}

function matchesSelector(el, selector) {
  return selector.split(",").some((alt) => {
    const parts = alt.trim().split(/\s+/);
    if (!matchesCompound(el, parts[parts.length - 1])) return false;
    let n = el.parentNode;
    for (let i = parts.length - 2; i >= 0; i--) {
      while (n instanceof Element && !matchesCompound(n, parts[i])) n = n.parentNode;
      if (!(n instanceof Element)) return false;
      n = n.parentNode;
    }
    return true;
  });
}

export function makeEvent(type, init = {}) {
  return {
    type,
    bubbles: true,
    defaultPrevented: false,
    propagationStopped: false,
    preventDefault() {
      this.defaultPrevented = true;
    },
    stopPropagation() {
      this.propagationStopped = true;
    },
    ...init,
  };
}

function dispatch(target, event) {
  if (!event.target) event.target = target;
  const path = [];
  for (let n = target; n; n = n.parentNode) path.push(n);
  const doc = target.ownerDocument || target;
  if (doc.defaultView && !path.includes(doc.defaultView)) path.push(doc.defaultView);
  for (const n of path) {
    event.currentTarget = n;
    for (const fn of [...(n.listeners.get(event.type) || [])]) fn.call(n, event);
    if (!event.bubbles || event.propagationStopped) break;
  }
  return !event.defaultPrevented;
}

class Window {
  constructor(doc) {
    this.document = doc;
    this.listeners = new Map();
    this.parentNode = null;
  }
}
Window.prototype.addEventListener = Element.prototype.addEventListener;
Window.prototype.removeEventListener = Element.prototype.removeEventListener;
Window.prototype.dispatchEvent = function (event) {
  event.target = event.target || this;
  return dispatch(this, event);
};

export class Document extends Node {
  constructor() {
    super(null);
    this.ownerDocument = this;
    this.listeners = new Map();
    this.visibilityState = "visible";
    this.defaultView = new Window(this);
  }
  get hidden() {
    return this.visibilityState === "hidden";
  }
  get documentElement() {
    return this.children[0] || null;
  }
  get children() {
    return this.childNodes.filter((c) => c instanceof Element);
  }
  get body() {
    return this.querySelector("body");
  }
  get head() {
    return this.querySelector("head");
  }
  createElement(tag) {
    return new Element(this, tag);
  }
  createTextNode(text) {
    return new Text(this, text);
  }
  appendChild(child) {
    return Element.prototype.appendChild.call(this, child);
  }
  removeChild(child) {
    return Element.prototype.removeChild.call(this, child);
  }
  getElementById(id) {
    return descendants(this).find((e) => e.id === id) || null;
  }
  querySelectorAll(selector) {
    return new NodeList(descendants(this).filter((e) => e.matches(selector)));
  }
  querySelector(selector) {
    return this.querySelectorAll(selector)[0] || null;
  }
}
Document.prototype.addEventListener = Element.prototype.addEventListener;
Document.prototype.removeEventListener = Element.prototype.removeEventListener;
Document.prototype.dispatchEvent = function (event) {
  return dispatch(this, event);
};

const ENTITIES = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00a0" };
const decode = (s) =>
  s.replace(/&(#x[0-9a-f]+|#\d+|\w+);/gi, (all, e) => {
    if (e[0] === "#") return String.fromCodePoint(e[1] === "x" || e[1] === "X" ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10));
    return ENTITIES[e] ?? all;
  });

// Enough HTML for our own pages: elements, attributes, text, comments.
export function parseHTML(html) {
  const doc = new Document();
  let cur = doc;
  let i = 0;
  while (i < html.length) {
    if (html.startsWith("<!--", i)) {
      i = html.indexOf("-->", i) + 3;
    } else if (html.startsWith("<!", i)) {
      i = html.indexOf(">", i) + 1;
    } else if (html.startsWith("</", i)) {
      const end = html.indexOf(">", i);
      const tag = html.slice(i + 2, end).trim().toUpperCase();
      for (let n = cur; n instanceof Element; n = n.parentNode)
        if (n.tagName === tag) {
          cur = n.parentNode;
          break;
        }
      i = end + 1;
    } else if (html[i] === "<") {
      const tagMatch = /^<([a-zA-Z][\w-]*)/.exec(html.slice(i));
      const el = new Element(doc, tagMatch[1]);
      i += tagMatch[0].length;
      const attrRe = /^\s*([^\s=>/]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))?/;
      let m;
      while ((m = attrRe.exec(html.slice(i)))) {
        el.setAttribute(m[1], decode(m[2] ?? m[3] ?? m[4] ?? ""));
        i += m[0].length;
      }
      const close = html.indexOf(">", i);
      const selfClosing = html.slice(i, close).trim() === "/";
      i = close + 1;
      cur.appendChild(el);
      if (el.tagName === "TEXTAREA" || el.tagName === "SCRIPT" || el.tagName === "STYLE") {
        const endTag = `</${tagMatch[1]}`;
        const end = html.toLowerCase().indexOf(endTag.toLowerCase(), i);
        const raw = html.slice(i, end);
        if (raw) el.appendChild(new Text(doc, el.tagName === "TEXTAREA" ? decode(raw.replace(/^\n/, "")) : raw));
        i = html.indexOf(">", end) + 1;
      } else if (!selfClosing && !VOID.has(el.tagName.toLowerCase())) {
        cur = el;
      }
      if (el.tagName === "OPTION" && el.hasAttribute("selected")) el._selected = true;
      if (el.tagName === "INPUT" && el.hasAttribute("checked")) el._checked = true;
    } else {
      const end = html.indexOf("<", i);
      const text = html.slice(i, end < 0 ? html.length : end);
      if (text) cur.appendChild(new Text(doc, decode(text)));
      i = end < 0 ? html.length : end;
    }
  }
  return doc;
}

export function loadPage(file) {
  return parseHTML(readFileSync(path.join(webDir, file), "utf8"));
}

// Visible unless the element or an ancestor is set to display none or
// carries the class "hidden".
export function isShown(el) {
  for (let n = el; n instanceof Element; n = n.parentNode) {
    if (n.style.display === "none") return false;
    if (n.classList.contains("hidden")) return false;
  }
  return true;
}

// What a user does: the value changes, then the browser fires the event.
export const user = {
  click(el, init = {}) {
    if (el.disabled) return;
    if (el.tagName === "INPUT" && el.type === "checkbox") {
      el.checked = !el.checked;
      el.dispatchEvent(makeEvent("change"));
      return;
    }
    if (el.tagName === "INPUT" && el.type === "radio") {
      if (el.checked) return;
      el.checked = true;
      el.dispatchEvent(makeEvent("change"));
      return;
    }
    el.dispatchEvent(makeEvent("click", { button: 0, ...init }));
  },
  select(el, value) {
    el.value = value;
    el.dispatchEvent(makeEvent("change"));
  },
  type(el, text) {
    el.value = text;
    el.dispatchEvent(makeEvent("input"));
  },
  commit(el, text) {
    el.value = text;
    el.dispatchEvent(makeEvent("change"));
  },
  press(doc, el, init) {
    el.dispatchEvent(makeEvent("mousedown", { button: 0, detail: 1, ...init }));
  },
  key(doc, init, type = "keydown") {
    const ev = makeEvent(type, { ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...init });
    (doc.activeElement || doc.body).dispatchEvent(ev);
    return ev;
  },
  keyUp(doc, init) {
    return user.key(doc, init, "keyup");
  },
};
