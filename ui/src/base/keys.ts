// Key texts ("ctrl+shift+p") and how a key event matches them. The physical key counts as well as the
// printed character, so "ctrl+=" fires on the equals key whatever the layout prints.

export interface KeyEventLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  getModifierState?(key: string): boolean;
}

const PHYSICAL: Readonly<Record<string, string>> = {
  Backquote: "`",
  Backslash: "\\",
  BracketLeft: "[",
  BracketRight: "]",
  Comma: ",",
  Period: ".",
  Slash: "/",
  Semicolon: ";",
  Equal: "=",
  Minus: "-",
};

// AltGraph is a modifier of its own under X11 (never Control+Alt), so it is ignored alone too.
export const MODIFIER_KEYS: ReadonlySet<string> = new Set(["Control", "Shift", "Alt", "Meta", "AltGraph", "OS"]);

export interface KeyCombo {
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
  key: string;
}

export function parseKeyText(text: string): KeyCombo {
  const parts = text.toLowerCase().split("+");
  // "ctrl++" names the plus key: the empty parts it leaves are that key.
  const key = parts[parts.length - 1] === "" && parts.length > 1 ? "+" : (parts[parts.length - 1] ?? "");
  const mods = parts.slice(0, key === "+" ? -2 : -1);
  return {
    ctrl: mods.includes("ctrl") || mods.includes("mod"),
    shift: mods.includes("shift"),
    alt: mods.includes("alt"),
    key: key === "space" ? " " : key,
  };
}

export function keyNames(event: KeyEventLike): Set<string> {
  const names = new Set<string>([event.key.toLowerCase()]);
  const letter = /^Key([A-Z])$/.exec(event.code);
  if (letter) names.add(letter[1]!.toLowerCase());
  const digit = /^Digit(\d)$/.exec(event.code);
  if (digit) names.add(digit[1]!);
  const physical = PHYSICAL[event.code];
  if (physical) names.add(physical);
  return names;
}

export function matchesKey(event: KeyEventLike, text: string): boolean {
  const want = parseKeyText(text);
  const altGraph = event.getModifierState?.("AltGraph") ?? false;
  // Super counts as Meta and Meta as Control; AltGr typing a character is neither Control nor Alt.
  const ctrl = !altGraph && (event.ctrlKey || event.metaKey);
  const alt = !altGraph && event.altKey;
  return ctrl === want.ctrl && event.shiftKey === want.shift && alt === want.alt && keyNames(event).has(want.key);
}

const LABELS: Readonly<Record<string, string>> = { ctrl: "Ctrl", mod: "Ctrl", shift: "Shift", alt: "Alt", enter: "Enter", escape: "Esc", tab: "Tab" };

export function keyLabel(text: string): string {
  return text
    .toLowerCase()
    .split("+")
    .map((part) => LABELS[part] ?? (Array.from(part).length === 1 ? part.toUpperCase() : part.charAt(0).toUpperCase() + part.slice(1)))
    .join("+");
}
