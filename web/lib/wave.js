// The bar's level line: 84 points across a 240-wide view box around the
// centre line 12, rippling with an amplitude that follows the level.

const WIDTH = 240;
const CENTRE = 12;
const POINTS = 84;
const SCALE = 11;

export function amplitude(shownLevel) {
  return SCALE * (0.03 + 0.97 * shownLevel);
}

export function wavePoints(t, shownLevel) {
  const a = amplitude(shownLevel);
  const n = t * 0.006;
  const out = [];
  for (let i = 0; i < POINTS; i++) {
    const c = i / (POINTS - 1);
    const x = WIDTH * c;
    const e = Math.pow(Math.sin(Math.PI * c), 0.55);
    const w = (Math.sin(11 * c - n) + 0.55 * Math.sin(23 * c + 0.8 * n + 1.3) + 0.35 * Math.sin(37 * c - 1.4 * n)) / 1.9;
    const y = CENTRE + w * a * e;
    out.push(`${x.toFixed(1)},${y.toFixed(2)}`);
  }
  return out.join(" ");
}

// Hebrew, Arabic and their neighbours, the right-to-left mark and the
// presentation forms.
const RTL = /[\u0591-\u07FF\u200F\uFB1D-\uFDFD\uFE70-\uFEFC]/;

export const hasRtl = (text) => RTL.test(text);

export const clampLevel = (value) => Math.min(1, Math.max(0, Number(value) || 0));
