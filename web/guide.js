// The user guide page: renders the built-in Markdown guide once, at load,
// with a small renderer of its own. Every piece of text is escaped before
// any markup is added; only the elements built here reach the page.
import { makeBridge } from "./lib/bridge.js";
import { guideText } from "./guide_text.js";

export { guideText };

const ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

export function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

export function slugify(text) {
  return String(text)
    .toLowerCase()
    .replace(/[^a-z0-9_\s-]/g, "")
    .trim()
    .replace(/\s+/g, "-");
}

export function linkTarget(target) {
  const t = String(target).trim();
  if (t.startsWith("#") || /^https?:\/\//i.test(t)) return t;
  return null;
}

export function isDelimiterRow(line) {
  const t = String(line).trim();
  if (t.length < 2 || !t.startsWith("|") || !t.endsWith("|")) return false;
  return /^[|\-:\s]+$/.test(t.slice(1, -1)) && t.includes("-");
}

export function splitRow(line) {
  let t = String(line).trim();
  if (t.startsWith("|")) t = t.slice(1);
  if (t.endsWith("|")) t = t.slice(0, -1);
  return t.split("|").map((cell) => cell.trim());
}

export function renderInline(text) {
  const spans = [];
  let html = escapeHtml(text).replace(/`([^`]+)`/g, (_, code) => {
    spans.push(code);
    return `\u0000${spans.length - 1}\u0000`;
  });
  html = html
    .replace(/\*\*([^*]+)\*\*/g, "<strong>$1</strong>")
    .replace(/\*([^*\n]+)\*/g, "<em>$1</em>")
    .replace(/\[([^\]]+)\]\(([^)]+)\)/g, (_, label, target) => {
      const href = linkTarget(target);
      if (href === null) return label;
      const external = href.startsWith("#") ? "" : ' data-external="1"';
      return `<a href="${href}"${external}>${label}</a>`;
    });
  return html.replace(/\u0000(\d+)\u0000/g, (_, i) => `<code>${spans[Number(i)]}</code>`);
}

const HEADING = /^(#{1,4})\s+(.*)$/;
const BULLET = /^[-*]\s+(.*)$/;
const NUMBERED = /^\d+\.\s+(.*)$/;

export function renderMarkdown(text) {
  const lines = String(text).split("\n");
  const blocks = [];
  let paragraph = [];
  const closeParagraph = () => {
    if (paragraph.length) blocks.push(`<p>${paragraph.map(renderInline).join(" ")}</p>`);
    paragraph = [];
  };

  for (let i = 0; i < lines.length; i++) {
    const line = lines[i].trim();
    if (line.startsWith("```")) {
      closeParagraph();
      const code = [];
      for (i++; i < lines.length && !lines[i].trim().startsWith("```"); i++) code.push(lines[i]);
      blocks.push(`<pre><code>${escapeHtml(code.join("\n"))}</code></pre>`);
      continue;
    }
    if (line === "") {
      closeParagraph();
      continue;
    }
    if (line === "---" || line === "***") {
      closeParagraph();
      blocks.push("<hr>");
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      closeParagraph();
      const level = heading[1].length;
      const title = heading[2].trim();
      blocks.push(`<h${level} id="${slugify(title)}">${renderInline(title)}</h${level}>`);
      continue;
    }
    if (line.startsWith("|") && i + 1 < lines.length && isDelimiterRow(lines[i + 1])) {
      closeParagraph();
      const head = splitRow(line).map((c) => `<th>${renderInline(c)}</th>`).join("");
      const rows = [];
      for (i += 2; i < lines.length && lines[i].trim().startsWith("|"); i++)
        rows.push(`<tr>${splitRow(lines[i]).map((c) => `<td>${renderInline(c)}</td>`).join("")}</tr>`);
      i--;
      blocks.push(
        `<div class="tablewrap"><table><thead><tr>${head}</tr></thead><tbody>${rows.join("")}</tbody></table></div>`,
      );
      continue;
    }
    const numbered = NUMBERED.exec(line);
    const bullet = numbered ? null : BULLET.exec(line);
    if (numbered || bullet) {
      closeParagraph();
      const kind = numbered ? NUMBERED : BULLET;
      const items = [];
      for (; i < lines.length; i++) {
        const m = kind.exec(lines[i].trim());
        if (!m) break;
        items.push(`<li>${renderInline(m[1])}</li>`);
      }
      i--;
      const tag = numbered ? "ol" : "ul";
      blocks.push(`<${tag}>${items.join("")}</${tag}>`);
      continue;
    }
    paragraph.push(line);
  }
  closeParagraph();
  return blocks.join("\n");
}

// Opens an outside address with the desktop's default handler.
export function openExternal(bridge, url) {
  return bridge.invoke("opener:open_url", { url });
}

export function startGuide({ doc, bridge, console: log = globalThis.console, text = guideText, render = renderMarkdown }) {
  const container = doc.getElementById("doc");
  try {
    container.innerHTML = render(text);
  } catch (error) {
    log.error("guide render failed:", error);
    const pre = doc.createElement("pre");
    pre.textContent = text;
    container.replaceChildren(pre);
  }
  container.addEventListener("click", (event) => {
    const target = event.target;
    const anchor = target && typeof target.closest === "function" ? target.closest("a") : null;
    if (!anchor || !anchor.hasAttribute("data-external")) return;
    event.preventDefault();
    openExternal(bridge, anchor.getAttribute("href")).catch(() => {});
  });
}

if (globalThis.document && globalThis.window) {
  startGuide({ doc: document, bridge: makeBridge(window.selvane) });
}
