// One changed chunk of a diff as a zero-context patch git can apply to the index.
import type { Chunk } from "@codemirror/merge";
import type { Text } from "@codemirror/state";

import type { Eol } from "../../base/textFile";

export interface Hunk {
  // 1-based; a side without lines has its "to" one less than its "from".
  fromLineA: number;
  toLineA: number;
  fromLineB: number;
  toLineB: number;
  linesA: string[];
  linesB: string[];
  // The side's last line is in the hunk and the side ends without a line break.
  noNewlineA?: boolean;
  noNewlineB?: boolean;
}

// How a side's version is written: the patch's lines must be byte for byte what git holds.
export interface SideForm {
  eol: Eol;
  bom: boolean;
}

const LF: SideForm = { eol: "\n", bom: false };
const BOM = "\uFEFF";

// The form of a version as git or the disk gave it, before it was turned into the LF text a diff shows.
export const formOf = (raw: string): SideForm => ({ eol: raw.includes("\r\n") ? "\r\n" : "\n", bom: raw.startsWith(BOM) });
export const NO_NEWLINE = "\\ No newline at end of file";

// A document ending in a line break shows one more, empty line than the file has; it is no line of the file.
const fileLines = (doc: Text) => (doc.length > 0 && doc.line(doc.lines).length === 0 ? doc.lines - 1 : doc.lines);
const endsWithoutBreak = (doc: Text) => doc.length > 0 && doc.line(doc.lines).length > 0;

function side(doc: Text, from: number, to: number) {
  const first = doc.lineAt(Math.min(from, doc.length)).number;
  const count = fileLines(doc);
  const last = to > from ? Math.min(doc.lineAt(Math.min(Math.max(from, to - 1), doc.length)).number, count) : first - 1;
  const lines: string[] = [];
  for (let n = first; n <= last; n++) lines.push(doc.line(n).text);
  return { from: first, to: last, lines, noNewline: last >= first && last === count && endsWithoutBreak(doc) };
}

export function hunkLines(chunk: Chunk, a: Text, b: Text): Hunk {
  const sa = side(a, chunk.fromA, chunk.toA);
  const sb = side(b, chunk.fromB, chunk.toB);
  return {
    fromLineA: sa.from, toLineA: sa.to, fromLineB: sb.from, toLineB: sb.to, linesA: sa.lines, linesB: sb.lines,
    ...(sa.noNewline ? { noNewlineA: true } : {}),
    ...(sb.noNewline ? { noNewlineB: true } : {}),
  };
}

// Names with quotes, backslashes or control characters are written the way git quotes them.
const C_ESCAPES: Record<string, string> = { '"': '\\"', "\\": "\\\\", "\n": "\\n", "\t": "\\t", "\r": "\\r" };
function quoted(name: string): string {
  if (!/["\\\u0000-\u001f\u007f]/.test(name)) return name;
  return `"${name.replace(/["\\\u0000-\u001f\u007f]/g, (c) => C_ESCAPES[c] ?? `\\${c.charCodeAt(0).toString(8).padStart(3, "0")}`)}"`;
}

const start = (from: number, count: number) => (count === 0 ? from - 1 : from);

function sideLines(mark: "-" | "+", from: number, lines: string[], form: SideForm, noNewline: boolean | undefined): string {
  return lines
    .map((text, i) => {
      const line = mark + (form.bom && from + i === 1 ? BOM : "") + text;
      return i === lines.length - 1 && noNewline ? `${line}\n${NO_NEWLINE}\n` : line + form.eol;
    })
    .join("");
}

// `a` is the form of the version the patch applies to (the index), `b` of the one it brings in.
export function hunkPatch(path: string, hunk: Hunk, a: SideForm = LF, b: SideForm = LF): string {
  const [pa, pb] = [quoted(`a/${path}`), quoted(`b/${path}`)];
  const countA = hunk.linesA.length;
  const countB = hunk.linesB.length;
  return (
    `diff --git ${pa} ${pb}\n--- ${pa}\n+++ ${pb}\n` +
    `@@ -${start(hunk.fromLineA, countA)},${countA} +${start(hunk.fromLineB, countB)},${countB} @@\n` +
    sideLines("-", hunk.fromLineA, hunk.linesA, a, hunk.noNewlineA) +
    sideLines("+", hunk.fromLineB, hunk.linesB, b, hunk.noNewlineB)
  );
}
