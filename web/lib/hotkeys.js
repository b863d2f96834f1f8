// Accelerator texts: as the page writes them from a key press, and as the
// key captions show them.

// The codes of the Super key: WebKitGTK sends OSLeft/OSRight for it (and
// leaves metaKey false), other engines MetaLeft/MetaRight.
export const SUPER_CODES = new Set(["OSLeft", "OSRight", "MetaLeft", "MetaRight"]);

const MODIFIER_CODES = new Set([
  "ControlLeft", "ControlRight", "ShiftLeft", "ShiftRight", "AltLeft", "AltRight", ...SUPER_CODES,
]);

const modifierState = (event, name) =>
  typeof event.getModifierState === "function" && event.getModifierState(name) === true;

// Super as the event reports it, or as the caller knows it from a Super key
// that is held down.
const superDown = (event, superHeld) =>
  superHeld || event.metaKey || modifierState(event, "Meta") || modifierState(event, "OS") ||
  modifierState(event, "Super");

// Modifiers in a fixed order, then the physical key code; null for a bare
// modifier or a key pressed without any modifier.
export function hotkeyFromKeyEvent(event, superHeld = false) {
  if (MODIFIER_CODES.has(event.code)) return null;
  const parts = [];
  if (event.ctrlKey) parts.push("Ctrl");
  if (event.shiftKey) parts.push("Shift");
  if (event.altKey) parts.push("Alt");
  if (superDown(event, superHeld)) parts.push("Super");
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
