// The start of a JSON string whose text is cut short: what a long answer's first piece already holds.

const ESCAPES: Record<string, string> = { '"': '"', "\\": "\\", "/": "/", b: "\b", f: "\f", n: "\n", r: "\r", t: "\t" };

/**
 * The characters of the JSON string that opens at `at` (its quote) in `text`, up to its closing quote or to
 * where `text` ends; an escape cut by that end is left out. Null when no string opens there or an escape
 * is malformed.
 */
export function jsonStringHead(text: string, at = 0): string | null {
  if (text[at] !== '"') return null;
  const parts: string[] = [];
  let from = at + 1;
  for (let i = from; i < text.length; i++) {
    const c = text[i];
    if (c === '"') {
      parts.push(text.slice(from, i));
      return parts.join("");
    }
    if (c !== "\\") continue;
    parts.push(text.slice(from, i));
    const kind = text[i + 1];
    if (kind === undefined) return parts.join("");
    if (kind === "u") {
      if (i + 6 > text.length) return parts.join("");
      const code = Number.parseInt(text.slice(i + 2, i + 6), 16);
      if (!/^[0-9a-fA-F]{4}$/.test(text.slice(i + 2, i + 6)) || Number.isNaN(code)) return null;
      parts.push(String.fromCharCode(code));
      i += 5;
    } else {
      const plain = ESCAPES[kind];
      if (plain === undefined) return null;
      parts.push(plain);
      i += 1;
    }
    from = i + 1;
  }
  parts.push(text.slice(from));
  return parts.join("");
}
