// Paths as the program sends them. A Linux name is bytes; the program sends a path as its UTF-8 text
// when it is valid UTF-8, and otherwise writes each byte that is not part of a well-formed character as
// U+0000 and two lower-case hex digits ("bad\xFF.txt" arrives as "bad\u0000ff.txt"). No name holds a NUL,
// so such a text never collides with a real name, and the page hands it back unchanged: the program reads
// it back to the bytes (src/base/path_text.h). Joining, splitting at "/" and extensions work on it as on
// any path; only what is shown needs the form below.

const ESCAPE = "\u0000";
const ESCAPED = /\u0000([0-9a-f]{2})/g;

/** Whether the text carries bytes that are not UTF-8. */
export const hasEscapedBytes = (text: string) => text.includes(ESCAPE);

/** The bytes the text stands for. */
export function pathBytes(text: string): Uint8Array {
  const encoder = new TextEncoder();
  if (!hasEscapedBytes(text)) return encoder.encode(text);
  const bytes: number[] = [];
  let at = 0;
  for (const match of text.matchAll(ESCAPED)) {
    bytes.push(...encoder.encode(text.slice(at, match.index)));
    bytes.push(parseInt(match[1]!, 16));
    at = match.index + match[0].length;
  }
  bytes.push(...encoder.encode(text.slice(at)));
  return Uint8Array.from(bytes);
}

/** The text as a person reads it: each part that is not UTF-8 as U+FFFD, as the program's own texts show it. */
export function readablePath(text: string): string {
  return hasEscapedBytes(text) ? new TextDecoder().decode(pathBytes(text)) : text;
}
