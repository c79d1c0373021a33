// The phone's keyboard as the PC's: what the hidden field receives becomes key events (one typed character
// at a time, as the PC's own keyboard would give it) or a paste (words the keyboard put in at once).

export type InputEvent =
  | { t: "key"; k: string }
  | { t: "text"; s: string };

/** A character the PC can type as a key of its own: one visible character, not the "+" that joins keys. */
function typable(ch: string): boolean {
  return [...ch].length === 1 && ch !== "+" && !/\s/u.test(ch);
}

/** Text the keyboard inserted: a single character is a key press, anything longer (a word, a paste) is pasted. */
export function eventsOfText(text: string): InputEvent[] {
  if (text === "") return [];
  if (text === " ") return [{ t: "key", k: "space" }];
  if (text === "\n" || text === "\r\n") return [{ t: "key", k: "enter" }];
  if (text === "\t") return [{ t: "key", k: "tab" }];
  if (typable(text)) return [{ t: "key", k: text }];
  return [{ t: "text", s: text.replace(/\r\n/g, "\n") }];
}

/** What a `beforeinput` of the hidden field means for the PC; null when the field should handle it. */
export function eventsOfInput(inputType: string, data: string | null): InputEvent[] | null {
  switch (inputType) {
    case "insertText":
    case "insertReplacementText":
    case "insertFromPaste":
    case "insertFromDrop":
      return eventsOfText(data ?? "");
    case "insertLineBreak":
    case "insertParagraph":
      return [{ t: "key", k: "enter" }];
    case "deleteContentBackward":
      return [{ t: "key", k: "backspace" }];
    case "deleteContentForward":
      return [{ t: "key", k: "delete" }];
    case "deleteWordBackward":
      return [{ t: "key", k: "ctrl+backspace" }];
    case "deleteWordForward":
      return [{ t: "key", k: "ctrl+delete" }];
    default:
      return null;
  }
}

const NAMED: Record<string, string> = {
  Escape: "esc",
  Tab: "tab",
  Enter: "enter",
  Backspace: "backspace",
  Delete: "delete",
  Insert: "insert",
  Home: "home",
  End: "end",
  PageUp: "pageup",
  PageDown: "pagedown",
  ArrowUp: "up",
  ArrowDown: "down",
  ArrowLeft: "left",
  ArrowRight: "right",
  ContextMenu: "menu",
};

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

/**
 * A key press the field's text does not carry (arrows, Escape, function keys, combinations of a keyboard
 * joined to the phone): the PC's key combination, or null to leave it to the field.
 */
export function comboOfKey(press: KeyPress): string | null {
  const modifiers = [press.ctrlKey && "ctrl", press.altKey && "alt", press.metaKey && "win"].filter(Boolean) as string[];
  let name = NAMED[press.key];
  if (!name && /^F([1-9]|1\d|2[0-4])$/.test(press.key)) name = press.key.toLowerCase();
  if (!name && modifiers.length > 0 && [...press.key].length === 1 && press.key !== "+" && press.key !== " ") name = press.key.toLowerCase();
  if (!name && modifiers.length > 0 && press.key === " ") name = "space";
  if (!name) return null;
  // A symbol carries shift in its character ("ctrl+?"); named keys and letters need it said.
  const letter = press.key.toLowerCase() !== press.key.toUpperCase();
  if (press.shiftKey && (NAMED[press.key] || /^F\d/.test(press.key) || letter)) modifiers.push("shift");
  return [...modifiers, name].join("+");
}
