import { test } from "node:test";
import assert from "node:assert/strict";

import {
  escapeHtml,
  isDelimiterRow,
  linkTarget,
  renderInline,
  renderMarkdown,
  slugify,
  splitRow,
} from "../../web/guide.js";

test("block rules", () => {
  const cases = [
    ["empty text", "", ""],
    ["paragraph over two lines joins with one space", "one\n  two  ", "<p>one two</p>"],
    ["headings 1 to 4 with ids", "# A b\n#### Deep", '<h1 id="a-b">A b</h1>\n<h4 id="deep">Deep</h4>'],
    ["five number signs are text", "##### word", "<p>##### word</p>"],
    ["a number sign without a space is text", "#word", "<p>#word</p>"],
    ["a heading ends a paragraph", "text\n## Next", '<p>text</p>\n<h2 id="next">Next</h2>'],
    ["a rule right under a paragraph", "text\n---\n***", "<p>text</p>\n<hr>\n<hr>"],
    ["fence: lines as written, escaped, no inline rules", "```js\n  a *b* <i>\n`c`\n```\nafter", "<pre><code>  a *b* &lt;i&gt;\n`c`</code></pre>\n<p>after</p>"],
    ["an unclosed fence runs to the end", "```\nx\n\n# not a heading", "<pre><code>x\n\n# not a heading</code></pre>"],
    ["a fence ends a paragraph", "text\n```\ncode\n```", "<p>text</p>\n<pre><code>code</code></pre>"],
    [
      "table with uneven rows; colons align nothing",
      "| A | B |\n|:--|--:|\n| 1 |\n| 2 | 3 | 4 |\nafter",
      '<div class="tablewrap"><table><thead><tr><th>A</th><th>B</th></tr></thead><tbody><tr><td>1</td></tr><tr><td>2</td><td>3</td><td>4</td></tr></tbody></table></div>\n<p>after</p>',
    ],
    ["a pipe line without a delimiter row is text", "| a | b |\nnext", "<p>| a | b | next</p>"],
    ["a pipe in a code span splits the cell", "| `a|b` |\n|---|", '<div class="tablewrap"><table><thead><tr><th>`a</th><th>b`</th></tr></thead><tbody></tbody></table></div>'],
    ["bullets with - and *, indented items join the flat list", "- a\n  * b\n- c", "<ul><li>a</li><li>b</li><li>c</li></ul>"],
    ["an ordered list counts by itself", "7. seven\n9. nine", "<ol><li>seven</li><li>nine</li></ol>"],
    ["a numbered line then a bullet make two lists", "1. one\n- two", "<ol><li>one</li></ol>\n<ul><li>two</li></ul>"],
    ["a list item never continues", "- a\ncontinued", "<ul><li>a</li></ul>\n<p>continued</p>"],
    ["a list ends a paragraph", "text\n- a", "<p>text</p>\n<ul><li>a</li></ul>"],
    ["a lone dash is text", "-", "<p>-</p>"],
    ["quotes and indented code are paragraph text", "> quote\n    code", "<p>&gt; quote code</p>"],
    ["markup in the text shows literally", "<script>alert('x')</script>", "<p>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;</p>"],
    ["equal headings get equal ids", "## Same\n## Same", '<h2 id="same">Same</h2>\n<h2 id="same">Same</h2>'],
  ];
  for (const [what, md, html] of cases) assert.equal(renderMarkdown(md), html, what);
});

test("inline rules", () => {
  const cases = [
    ["strong and emphasis", "**b** and *i*", "<strong>b</strong> and <em>i</em>"],
    ["asterisks inside a code span stay literal", "`**x**` **y**", "<code>**x**</code> <strong>y</strong>"],
    ["code content is escaped once", "`<a href=\"x\">`", "<code>&lt;a href=&quot;x&quot;&gt;</code>"],
    ["in-page link", "[Go](#10-x)", '<a href="#10-x">Go</a>'],
    ["outside link is marked external", "[Site](https://example.com/a?b=1&c=2)", '<a href="https://example.com/a?b=1&amp;c=2" data-external="1">Site</a>'],
    ["scheme in capitals is accepted", "[S](HTTPS://EXAMPLE.COM)", '<a href="HTTPS://EXAMPLE.COM" data-external="1">S</a>'],
    ["target trimmed", "[S]( http://x )", '<a href="http://x" data-external="1">S</a>'],
    ["mailto shows its text only", "[Mail](mailto:a@b.c)", "Mail"],
    ["relative path shows its text only", "[File](docs/x.md)", "File"],
    ["script scheme shows its text only", "[X](javascript:alert(1))", "X)"],
    ["link text keeps code, strong and emphasis", "[`run` **now** *ok*](#a)", '<a href="#a"><code>run</code> <strong>now</strong> <em>ok</em></a>'],
    ["a quotation mark never leaves the href", '[x](https://a.b/"onmouseover="y)', '<a href="https://a.b/&quot;onmouseover=&quot;y" data-external="1">x</a>'],
    ["unmatched marks stay literal", "a * b ` d [e](x", "a * b ` d [e](x"],
    ["emphasis does not cross a line feed", "*a\nb*", "*a\nb*"],
  ];
  for (const [what, md, html] of cases) assert.equal(renderInline(md), html, what);
});

test("ids, link targets, escapes and table rows", () => {
  const slugs = [
    ["1. The two keys you need", "1-the-two-keys-you-need"],
    ["8. Cleanup, dictionary and snippets", "8-cleanup-dictionary-and-snippets"],
    ["Selvane — User Guide", "selvane-user-guide"],
    ["Café menu", "caf-menu"],
    ["a - b", "a---b"],
    ["  snake_case  and\ttabs ", "snake_case-and-tabs"],
  ];
  for (const [heading, id] of slugs) assert.equal(slugify(heading), id, heading);

  const targets = [
    ["#x", "#x"],
    [" https://a ", "https://a"],
    ["HtTp://a", "HtTp://a"],
    ["mailto:a@b", null],
    ["tel:123", null],
    ["ftp://a", null],
    ["/abs", null],
    ["https:/one-slash", null],
  ];
  for (const [t, expected] of targets) assert.equal(linkTarget(t), expected, t);

  assert.equal(escapeHtml(`&<>"'x`), "&amp;&lt;&gt;&quot;&#39;x");

  const delimiters = [
    ["|---|", true],
    ["| :-- | --: |", true],
    ["  |-|  ", true],
    ["| :: |", false],
    ["|---", false],
    ["|", false],
    ["||", false],
    ["| a |", false],
  ];
  for (const [line, expected] of delimiters) assert.equal(isDelimiterRow(line), expected, line);

  assert.deepEqual(splitRow("  | a | b |c| "), ["a", "b", "c"]);
  assert.deepEqual(splitRow("| a || b"), ["a", "", "b"]);
});
