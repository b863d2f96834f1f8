// Accelerator texts: as the page writes them from a key press, and as the
// key captions show them.

const MODIFIER_CODES = new Set([
  "ControlLeft", "ControlRight", "ShiftLeft", "ShiftRight",
  "AltLeft", "AltRight", "MetaLeft", "MetaRight",
]);

// Modifiers in a fixed order, then the physical key code; null for a bare
// modifier or a key pressed without any modifier.
export function hotkeyFromKeyEvent(event) {
  if (MODIFIER_CODES.has(event.code)) return null;
  const parts = [];
  if (event.ctrlKey) parts.push("Ctrl");
  if (event.shiftKey) parts.push("Shift");
  if (event.altKey) parts.push("Alt");
  if (event.metaKey) parts.push("Super");
  if (parts.length === 0) return null;
  parts.push(event.code);
  return parts.join("+");
}

export function formatHotkey(accelerator) {
  if (typeof accelerator !== "string") return "";
  return accelerator
    .split("+")
    .map((part) =>
      /^(cmdorctrl|commandorcontrol)$/i.test(part) ? "Ctrl" : part.replace(/^Key/, "").replace(/^Digit/, ""))
    .join(" + ");
}

export const isEscape = (event) => event.key === "Escape" || event.code === "Escape";
