// File names as the page draws them: characters that reorder the text around them (a name like
// "abc\u202Etxt.exe" reads "abcexe.txt") are shown by their code, so a name reads as it is stored; bytes
// that are not UTF-8 (base/pathText.ts) are shown as U+FFFD.
import { readablePath } from "./pathText";

const BIDI_CONTROL = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;
const IS_BIDI_CONTROL = /^[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]$/;

export const codeOf = (char: string) => `U+${char.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0")}`;

export const hasBidiControl = (text: string) => text.search(BIDI_CONTROL) >= 0;

export interface NamePart {
  text: string;
  control: boolean;
  /** Part of a match: `hits` are positions (characters) in the shown name. */
  hit: boolean;
}

/** The shown name cut into plain runs and the control characters between them, with the matched
 *  characters (positions in the shown name) in runs of their own. */
export function nameParts(text: string, hits: readonly number[] = []): NamePart[] {
  const shown = readablePath(text);
  if (hits.length === 0 && !hasBidiControl(shown)) return [{ text: shown, control: false, hit: false }];
  const matched = new Set(hits);
  const parts: NamePart[] = [];
  Array.from(shown).forEach((char, i) => {
    const control = IS_BIDI_CONTROL.test(char);
    const hit = matched.has(i);
    const last = parts[parts.length - 1];
    if (last && !control && !last.control && last.hit === hit) last.text += char;
    else parts.push({ text: char, control, hit });
  });
  if (parts.length === 0) parts.push({ text: "", control: false, hit: false });
  return parts;
}

/** For plain-text places (tooltips, menus, messages): each control character as "[U+202E]". */
export const visibleName = (text: string) => readablePath(text).replace(BIDI_CONTROL, (c) => `[${codeOf(c)}]`);
