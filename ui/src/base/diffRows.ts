import { parsePatch, type StructuredPatchHunk } from "diff";

export type DiffRowKind = "hunk" | "add" | "del" | "context";

export interface DiffRow {
  kind: DiffRowKind;
  old?: number;
  new?: number;
  text: string;
}

export type SplitCellKind = "del" | "add" | "context" | "empty";

export interface SplitCell {
  kind: SplitCellKind;
  line?: number;
  text: string;
}

export type SplitRow = { kind: "hunk"; text: string } | { kind: "pair"; left: SplitCell; right: SplitCell };

export const CONTEXT_LINES = 3;

interface Line {
  op: "+" | "-" | " ";
  text: string;
  old: number; // old lines before this one, counted from the hunk's start
  new: number;
}

function linesOf(hunk: StructuredPatchHunk): Line[] {
  const out: Line[] = [];
  let old = 0;
  let neu = 0;
  for (const raw of hunk.lines) {
    if (raw.startsWith("\\")) continue; // "\ No newline at end of file"
    const op = raw[0] === "+" || raw[0] === "-" ? raw[0] : " ";
    // The parser splits on "\n" only; a CRLF file's lines keep their "\r".
    const text = raw.charCodeAt(raw.length - 1) === 13 ? raw.slice(1, -1) : raw.slice(1);
    out.push({ op, text, old, new: neu });
    if (op !== "+") old++;
    if (op !== "-") neu++;
  }
  return out;
}

// A hunk's lines re-cut into windows of `context` lines around each change.
function windowsOf(lines: Line[], context: number): Array<[number, number]> {
  const windows: Array<[number, number]> = [];
  lines.forEach((line, i) => {
    if (line.op === " ") return;
    const start = Math.max(0, i - context);
    const end = Math.min(lines.length - 1, i + context);
    const last = windows.at(-1);
    if (last && start <= last[1] + 1) last[1] = Math.max(last[1], end);
    else windows.push([start, end]);
  });
  return windows;
}

function rowsOf(hunk: StructuredPatchHunk, lines: Line[], from: number, to: number, out: DiffRow[]) {
  const first = lines[from];
  const last = lines[to];
  if (!first || !last) return;
  let old = hunk.oldStart + first.old;
  let neu = hunk.newStart + first.new;
  const oldCount = last.old + (last.op === "+" ? 0 : 1) - first.old;
  const newCount = last.new + (last.op === "-" ? 0 : 1) - first.new;
  // An empty side is written one line lower, as diff writes it.
  const header = `@@ -${oldCount === 0 ? old - 1 : old},${oldCount} +${newCount === 0 ? neu - 1 : neu},${newCount} @@`;
  out.push({ kind: "hunk", text: header });
  for (let i = from; i <= to; i++) {
    const line = lines[i]!;
    if (line.op === "+") out.push({ kind: "add", new: neu++, text: line.text });
    else if (line.op === "-") out.push({ kind: "del", old: old++, text: line.text });
    else out.push({ kind: "context", old: old++, new: neu++, text: line.text });
  }
}

/** The rows of one file's unified patch; [] for an empty or unreadable patch. */
export function diffRows(patch: string, context = CONTEXT_LINES): DiffRow[] {
  let hunks: StructuredPatchHunk[];
  try {
    hunks = parsePatch(patch).flatMap((file) => file.hunks);
  } catch {
    return [];
  }
  const rows: DiffRow[] = [];
  const parsed = hunks.map((hunk) => ({ hunk, lines: linesOf(hunk) }));
  for (const { hunk, lines } of parsed) {
    for (const [from, to] of windowsOf(lines, context)) rowsOf(hunk, lines, from, to, rows);
  }
  const first = parsed[0];
  if (rows.length === 0 && first && first.lines.length > 0) rowsOf(first.hunk, first.lines, 0, first.lines.length - 1, rows);
  return rows;
}

const EMPTY: SplitCell = { kind: "empty", text: "" };

/** Rows side by side: each run of deletions beside the run of additions that follows it. */
export function splitRows(rows: DiffRow[]): SplitRow[] {
  const out: SplitRow[] = [];
  let i = 0;
  while (i < rows.length) {
    const row = rows[i]!;
    if (row.kind === "hunk") {
      out.push({ kind: "hunk", text: row.text });
      i++;
      continue;
    }
    if (row.kind === "context") {
      out.push({ kind: "pair", left: { kind: "context", line: row.old, text: row.text }, right: { kind: "context", line: row.new, text: row.text } });
      i++;
      continue;
    }
    const delStart = i;
    while (i < rows.length && rows[i]!.kind === "del") i++;
    const addStart = i;
    while (i < rows.length && rows[i]!.kind === "add") i++;
    const dels = addStart - delStart;
    const adds = i - addStart;
    for (let k = 0; k < dels || k < adds; k++) {
      const d = k < dels ? rows[delStart + k]! : undefined;
      const a = k < adds ? rows[addStart + k]! : undefined;
      out.push({
        kind: "pair",
        left: d ? { kind: "del", line: d.old, text: d.text } : EMPTY,
        right: a ? { kind: "add", line: a.new, text: a.text } : EMPTY,
      });
    }
  }
  return out;
}
