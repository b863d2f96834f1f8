// Pair lists (dictionary, snippets, app styles) as the text areas show them:
// one "left = right" line per pair.

export function formatPairLines(pairs) {
  if (!Array.isArray(pairs)) return "";
  return pairs.map(([left, right]) => `${left} = ${right}`).join("\n");
}

// Lines without "=" or with nothing left of the first "=" are dropped; the
// right side may be empty and may hold further "=".
export function parsePairLines(text) {
  const pairs = [];
  for (const line of String(text).split("\n")) {
    const at = line.indexOf("=");
    if (at < 0) continue;
    const left = line.slice(0, at).trim();
    const right = line.slice(at + 1).trim();
    if (left === "") continue;
    pairs.push([left, right]);
  }
  return pairs;
}
