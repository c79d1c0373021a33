// The phone's keyboard as the PC's: what the hidden field receives becomes typed text (any character,
// capitals, accents and emoji included, typed as they are) or key presses for the keys that are not
// characters (Enter, Backspace, arrows, Tab, Escape, combinations with modifiers).

export type InputEvent =
  | { t: "key"; k: string }
  | { t: "type"; s: string };

/** The PC takes at most this many bytes of text in one event. */
export const MAX_TYPED_BYTES = 4096;

const encoder = new TextEncoder();

/** The text in pieces of at most `MAX_TYPED_BYTES` bytes of UTF-8, never cutting a character. */
function pieces(text: string): string[] {
  const out: string[] = [];
  let piece = "";
  let bytes = 0;
  for (const ch of text) {
    const size = encoder.encode(ch).length;
    if (bytes + size > MAX_TYPED_BYTES) {
      out.push(piece);
      piece = "";
      bytes = 0;
    }
    piece += ch;
    bytes += size;
  }
  if (piece) out.push(piece);
  return out;
}

/** Text the keyboard inserted, typed on the PC as it is; a lone line break or tab is its key. */
export function eventsOfText(text: string): InputEvent[] {
  if (text === "") return [];
  if (text === "\n" || text === "\r\n") return [{ t: "key", k: "enter" }];
  if (text === "\t") return [{ t: "key", k: "tab" }];
  return pieces(text.replace(/\r\n?/g, "\n")).map((s) => ({ t: "type", s }));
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
