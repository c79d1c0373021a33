// What the agent changed in a session, as the phone draws it: the files with their counts, and for one file
// the rows of its unified diff, cut to what a phone can hold. opencode 1.18 answers `GET /session/:id/diff`
// with [] after edits (its session summary counts 0 files) while each user message's `summary.diffs` and the
// edit and write tool parts carry the files; the desktop's review reads those, and so does this.
import { diffRows, type DiffRow } from "../../base/diffRows";
import { formatInteger } from "../../base/format";
import { collectReviewFiles, type ReviewMessage, type ReviewStatus } from "../../base/review";

export interface ChangedFile {
  /** As opencode names it: relative to the project, or absolute outside it. */
  rel: string;
  status: ReviewStatus;
  additions: number;
  deletions: number;
  /** Oldest first, one per turn that changed the file; none for a file without a text diff (binary). */
  patches: string[];
}

/**
 * The session's changed files in name order: opencode's own diff of the whole session when it names any
 * file, else what the session's messages record of each turn.
 */
export function sessionChanges(sessionDiff: unknown, messages: readonly ReviewMessage[], project: string): ChangedFile[] {
  const whole = Array.isArray(sessionDiff) && sessionDiff.length > 0 ? collectReviewFiles([{ info: { role: "user", summary: { diffs: sessionDiff } } }], project) : [];
  const files = whole.length > 0 ? whole : collectReviewFiles(messages, project);
  return files.map((file) => ({
    rel: file.rel,
    // Made and then removed by the agent reads as removed; made at any point, as new.
    status: file.lastStatus === "deleted" ? "deleted" : file.firstStatus === "added" ? "added" : "modified",
    additions: file.additions,
    deletions: file.deletions,
    patches: file.patches,
  }));
}

export function totalsOf(files: readonly ChangedFile[]): { files: number; additions: number; deletions: number } {
  return files.reduce((sum, file) => ({ files: sum.files + 1, additions: sum.additions + file.additions, deletions: sum.deletions + file.deletions }),
    { files: 0, additions: 0, deletions: 0 });
}

/** A line longer than this is cut: one line of megabytes (a minified file) would hold the phone's layout. */
export const MAX_LINE_CHARS = 2000;
/** Past this the file is called huge: still drawn, a screenful of rows at a time. */
export const HUGE_ROWS = 10_000;
export const HUGE_BYTES = 1024 * 1024;
const TAB_COLUMNS = 4;

export type ViewRow =
  | (DiffRow & { /** Characters left out of a long line. */ cut: number })
  | { kind: "turn"; text: string; cut: 0 };

export type FileDiff =
  | { kind: "binary" }
  /** No patch text and nothing that says binary: opencode kept no diff of it (a binary, or an empty file). */
  | { kind: "none" }
  | {
      kind: "text";
      rows: ViewRow[];
      huge: boolean;
      /** The patches' size in bytes (UTF-8) and lines. */
      bytes: number;
      lines: number;
      /** Width of the widest row, in character cells (tabs as 4). */
      columns: number;
    };

const BINARY_PATCH = /^(?:Binary files .* differ|GIT binary patch)$/m;

const utf8Length = (text: string) => new TextEncoder().encode(text).length;

function columnsOf(text: string): number {
  let tabs = 0;
  for (let i = text.indexOf("\t"); i >= 0; i = text.indexOf("\t", i + 1)) tabs++;
  return text.length + tabs * (TAB_COLUMNS - 1);
}

function clipped(row: DiffRow): ViewRow {
  if (row.text.length <= MAX_LINE_CHARS) return { ...row, cut: 0 };
  // Never splits a surrogate pair.
  let end = MAX_LINE_CHARS;
  const code = row.text.charCodeAt(end - 1);
  if (code >= 0xd800 && code <= 0xdbff) end--;
  return { ...row, text: row.text.slice(0, end), cut: row.text.length - end };
}

/** The rows one file's patches draw: each turn's after a row that names it when there are several. */
export function fileDiff(file: Pick<ChangedFile, "patches">): FileDiff {
  const patches = file.patches.filter((patch) => patch.trim() !== "");
  if (patches.length === 0) return { kind: "none" };
  const rows: ViewRow[] = [];
  let bytes = 0;
  let lines = 0;
  let binary = false;
  patches.forEach((patch, i) => {
    bytes += utf8Length(patch);
    lines += patch.split("\n").length - (patch.endsWith("\n") ? 1 : 0);
    const own = diffRows(patch);
    if (own.length === 0 && BINARY_PATCH.test(patch)) binary = true;
    if (patches.length > 1) rows.push({ kind: "turn", text: `Cambio ${i + 1} de ${patches.length}`, cut: 0 });
    for (const row of own) rows.push(clipped(row));
  });
  if (binary && rows.every((row) => row.kind === "turn")) return { kind: "binary" };
  let columns = 0;
  for (const row of rows) columns = Math.max(columns, columnsOf(row.text));
  return { kind: "text", rows, huge: rows.length > HUGE_ROWS || bytes > HUGE_BYTES, bytes, lines, columns };
}

/** "0 B", "820 B", "12,3 KB", "4,5 MB" (units of 1024). */
export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${formatInteger(bytes)} B`;
  const units = ["KB", "MB", "GB"];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value.toLocaleString("es-AR", { maximumFractionDigits: 1 })} ${units[unit]}`;
}

/** The bytes a base64 text stands for (opencode's `/file/content` of a binary file). */
export function base64Size(text: string): number {
  const clean = text.replace(/[^A-Za-z0-9+/=]/g, "");
  const padding = clean.endsWith("==") ? 2 : clean.endsWith("=") ? 1 : 0;
  return Math.max(0, Math.floor((clean.length * 3) / 4) - padding);
}
