// File names as the page draws them: characters that reorder the text around them (a name like
// "abc\u202Etxt.exe" reads "abcexe.txt") are shown by their code, so a name reads as it is stored.

const BIDI_CONTROL = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

export const codeOf = (char: string) => `U+${char.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0")}`;

export const hasBidiControl = (text: string) => text.search(BIDI_CONTROL) >= 0;

/** The text cut into plain runs and the control characters between them. */
export function nameParts(text: string): Array<{ text: string; control: boolean }> {
  const parts: Array<{ text: string; control: boolean }> = [];
  let at = 0;
  for (const match of text.matchAll(BIDI_CONTROL)) {
    if (match.index > at) parts.push({ text: text.slice(at, match.index), control: false });
    parts.push({ text: match[0], control: true });
    at = match.index + match[0].length;
  }
  if (at < text.length || parts.length === 0) parts.push({ text: text.slice(at), control: false });
  return parts;
}

/** For plain-text places (tooltips, menus): each control character as "[U+202E]". */
export const visibleName = (text: string) => text.replace(BIDI_CONTROL, (c) => `[${codeOf(c)}]`);

/** A name the program could only read with U+FFFD in it: the bytes on disk are not UTF-8, so no path built from it names the file. */
export const unreadableName = (name: string) => name.includes("\uFFFD");
