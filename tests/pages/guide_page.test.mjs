import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";

import { loadPage, parseHTML, user, webDir } from "./fake_dom.mjs";
import { fakeShell, settle } from "./fake_shell.mjs";
import { guideText, renderMarkdown, startGuide } from "../../web/guide.js";

// The fake DOM has no HTML parser behind innerHTML: give the container one.
function openGuide({ text, render, replies = { "opener:open_url": null } } = {}) {
  const doc = loadPage("guide.html");
  const container = doc.getElementById("doc");
  let assignments = 0;
  Object.defineProperty(container, "innerHTML", {
    set(html) {
      assignments += 1;
      const parsed = parseHTML(`<div>${html}</div>`).children[0];
      container.replaceChildren(...parsed.childNodes);
    },
  });
  const shell = fakeShell(replies);
  const logged = [];
  startGuide({ doc, bridge: shell.bridge, console: { error: (...a) => logged.push(a) }, ...(text === undefined ? {} : { text }), ...(render ? { render } : {}) });
  return { doc, container, shell, logged, assignments: () => assignments };
}

test("the page frame", () => {
  const doc = loadPage("guide.html");
  assert.equal(doc.documentElement.getAttribute("lang"), "en");
  assert.equal(doc.querySelector("title").textContent, "Selvane guide");
  const main = doc.querySelector("main");
  assert.equal(main.id, "doc");
  assert.equal(main.childNodes.length, 0);
  assert.equal(doc.querySelector("script").getAttribute("type"), "module");
  assert.equal(doc.querySelector("script").getAttribute("src"), "/guide.js");
  assert.equal(doc.querySelector('link[rel="modulepreload"]').getAttribute("href"), "/lib/bridge.js");
  // Its own stylesheet, inside the page.
  assert.equal(doc.querySelector('link[rel="stylesheet"]'), null);
  assert.match(doc.querySelector("style").textContent, /--accent: #ff7a18;/);
});

test("the guide renders once, in one assignment, and calls nothing at load", () => {
  const { container, shell, assignments } = openGuide();
  assert.equal(assignments(), 1);
  assert.equal(container.querySelector("h1").textContent, "Selvane — User Guide");
  assert.equal(shell.calls.length, 0);
});

test("a click on an external link opens it with the default handler and keeps the guide", async () => {
  const { container, shell } = openGuide({ text: "[**Site**](HTTPS://Example.com/x) and [Sec](#sec)" });
  const external = container.querySelector("a[data-external]");
  const inner = external.querySelector("strong");
  const click = { button: 0 };
  const ev = { ...click };
  user.click(inner, ev);
  assert.deepEqual(shell.of("opener:open_url"), [{ cmd: "opener:open_url", args: { url: "HTTPS://Example.com/x" } }]);

  // An in-page link is left to the webview.
  shell.clear();
  const anchor = container.querySelectorAll("a")[1];
  let prevented = null;
  container.addEventListener("click", (e) => {
    prevented = e.defaultPrevented;
  });
  user.click(anchor);
  assert.equal(shell.calls.length, 0);
  assert.equal(prevented, false);

  // A click outside any anchor does nothing; a refusal shows nothing.
  user.click(container.querySelector("p"));
  assert.equal(shell.calls.length, 0);
  shell.reply("opener:open_url", () => {
    throw "Not allowed to open url x";
  });
  user.click(external);
  await settle();
  assert.equal(container.querySelector("a[data-external]"), external);
});

test("the external click's own navigation is cancelled", () => {
  const { container } = openGuide({ text: "[S](https://a.b)" });
  const a = container.querySelector("a");
  let prevented = null;
  a.ownerDocument.defaultView.addEventListener("click", (e) => {
    prevented = e.defaultPrevented;
  });
  user.click(a);
  assert.equal(prevented, true);
});

test("a failing render shows the raw text as text in one pre", () => {
  const text = "# Title\n<b>raw</b>";
  const { container, logged, assignments } = openGuide({
    text,
    render: () => {
      throw new Error("bad");
    },
  });
  assert.equal(assignments(), 0);
  assert.equal(logged.length, 1);
  assert.equal(logged[0][0], "guide render failed:");
  assert.equal(container.children.length, 1);
  assert.equal(container.children[0].tagName, "PRE");
  assert.equal(container.children[0].children.length, 0);
  assert.equal(container.children[0].textContent, text);
});

test("the guide's content: title, contents, 17 sections, links that all resolve", () => {
  const { container } = openGuide();
  const headings = container.querySelectorAll("h1, h2, h3, h4");
  const h2 = [...container.querySelectorAll("h2")];
  assert.equal(container.querySelectorAll("h1").length, 1);
  assert.equal(container.querySelectorAll("h3").length + container.querySelectorAll("h4").length, 0);
  assert.equal(h2[0].textContent, "Contents");
  const sections = h2.slice(1);
  assert.equal(sections.length, 17);
  sections.forEach((h, i) => assert.ok(h.textContent.startsWith(`${i + 1}. `), h.textContent));
  assert.deepEqual(
    sections.map((h) => h.id),
    [
      "1-the-two-keys-you-need", "2-the-voice-bar", "3-dictation-modes", "4-speech-engines", "5-languages",
      "6-ai-formatting", "7-spoken-instructions", "8-cleanup-dictionary-and-snippets", "9-voice-commands",
      "10-when-text-does-not-land", "11-microphone", "12-auto-stop-on-silence", "13-start-at-login",
      "14-updates", "15-permissions", "16-privacy", "17-troubleshooting",
    ],
  );

  const contents = container.querySelector("ol");
  const entries = contents.querySelectorAll("li a");
  assert.equal(entries.length, 17);
  entries.forEach((a, i) => {
    assert.equal(a.getAttribute("href"), `#${sections[i].id}`);
    assert.equal(a.textContent, sections[i].textContent.replace(/^\d+\. /, ""));
  });

  const ids = new Set([...headings].map((h) => h.id));
  const links = [...container.querySelectorAll("a")];
  const inPage = links.filter((a) => a.getAttribute("href").startsWith("#"));
  for (const a of inPage) assert.ok(ids.has(a.getAttribute("href").slice(1)), a.getAttribute("href"));
  const crossRefs = inPage.slice(17).map((a) => a.getAttribute("href"));
  assert.deepEqual(crossRefs.sort(), ["#10-when-text-does-not-land", "#10-when-text-does-not-land", "#6-ai-formatting"]);
  const external = links.filter((a) => a.hasAttribute("data-external"));
  assert.equal(external.length, 1);
  assert.match(external[0].getAttribute("href"), /^https:\/\//);

  assert.equal(container.querySelectorAll(".tablewrap").length, 3);
  assert.equal(container.querySelectorAll("pre").length, 1);
  assert.ok([...container.querySelectorAll("p")].some((p) => p.textContent.startsWith("Covers Selvane 0.1.19 ")));
});

test("the guide and the changelog name the version the build defines", () => {
  const cmake = readFileSync(path.join(webDir, "..", "CMakeLists.txt"), "utf8");
  const version = /project\(selvane VERSION (\d+\.\d+\.\d+)/.exec(cmake)[1];
  assert.match(guideText, new RegExp(`Covers Selvane ${version.replace(/\./g, "\\.")} `));
  const changelog = readFileSync(path.join(webDir, "changelog.js"), "utf8");
  assert.equal(/"## (\d+\.\d+\.\d+) - /.exec(changelog)[1], version, "the newest changelog entry");
  assert.equal(renderMarkdown(guideText).includes("<script"), false);
});
