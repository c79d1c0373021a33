// A session's changed files as opencode records them (the user messages' `summary.diffs`, and the edit and
// write tool calls where that summary names less), and each file's text before the agent, rebuilt by
// undoing those patches on the file as it is now.
import { applyPatch, diffLines, parsePatch, reversePatch as reverseParsed, type StructuredPatch } from "diff";

import { isInside, relativePath, resolvePath } from "./path";
import { isRecord } from "./record";
import { readLineBreaks, type Eol } from "./textFile";

export type ReviewStatus = "added" | "modified" | "deleted";

export interface ReviewFile {
  /** The file as opencode names it: relative to the project, or absolute for a file outside it. */
  rel: string;
  abs: string;
  /** Oldest first; a diff without a patch adds none. */
  patches: string[];
  firstStatus: ReviewStatus;
  lastStatus: ReviewStatus;
  additions: number;
  deletions: number;
}

/** What a message must carry to be read here: opencode's user message with its summary, the answers' tool parts. */
export interface ReviewMessage {
  info: { role: string; summary?: unknown };
  parts?: readonly { type: string; tool?: string; state?: unknown }[];
}

interface WireDiff {
  file?: unknown;
  patch?: unknown;
  additions?: unknown;
  deletions?: unknown;
  status?: unknown;
}

const statusOf = (value: unknown): ReviewStatus => (value === "added" || value === "deleted" ? value : "modified");
const countOf = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

/** Lines added and removed by a unified diff. */
export function patchCounts(patch: string): { add: number; del: number } {
  let add = 0;
  let del = 0;
  for (const line of patch.split("\n")) {
    if (line.startsWith("+") && !line.startsWith("+++")) add++;
    else if (line.startsWith("-") && !line.startsWith("---")) del++;
  }
  return { add, del };
}

const EDIT_TOOLS = new Set(["edit", "multiedit", "write"]);

const bag = (value: unknown): Record<string, unknown> => (isRecord(value) ? value : {});
const filled = (value: unknown): string | undefined => (typeof value === "string" && value !== "" ? value : undefined);

// The file a finished edit or write call changed, as a diff of the summary's shape named like the summary
// names it; null for any other part.
function toolDiff(part: { type: string; tool?: string; state?: unknown }, project: string): WireDiff | null {
  if (part.type !== "tool" || !EDIT_TOOLS.has(part.tool ?? "")) return null;
  const state = bag(part.state);
  if (state.status !== "completed") return null;
  const input = bag(state.input);
  const metadata = bag(state.metadata);
  const filediff = bag(metadata.filediff);
  const path = filled(input.filePath) ?? filled(filediff.file) ?? filled(metadata.filepath);
  if (path === undefined) return null;
  const patch = filled(filediff.patch) ?? filled(metadata.diff);
  const created = part.tool === "write" && metadata.exists === false;
  const content = filled(input.content);
  const counts = patch !== undefined ? patchCounts(patch)
    : created && content !== undefined ? { add: content.replace(/\n$/, "").split("\n").length, del: 0 } : { add: 0, del: 0 };
  const file = project !== "" && isInside(project, path) ? relativePath(project, path) : path;
  return {
    file,
    patch,
    additions: typeof filediff.additions === "number" ? filediff.additions : counts.add,
    deletions: typeof filediff.deletions === "number" ? filediff.deletions : counts.del,
    status: created ? "added" : "modified",
  };
}

// Each turn's diffs: the user message's summary, then its answers' edits of files that summary misses
// (opencode leaves the summary short when its snapshot of the project fails, or before the turn ends).
function turnDiffs(messages: readonly ReviewMessage[], project: string): WireDiff[] {
  const out: WireDiff[] = [];
  let summary: WireDiff[] = [];
  let tools: WireDiff[] = [];
  const flush = () => {
    const named = new Set(summary.map((d) => d.file).filter((f): f is string => typeof f === "string").map((f) => resolvePath(project, f)));
    out.push(...summary, ...tools.filter((d) => !named.has(resolvePath(project, d.file as string))));
    summary = [];
    tools = [];
  };
  for (const message of messages) {
    if (message.info.role === "user") {
      flush();
      const diffs = (message.info.summary as { diffs?: unknown } | undefined)?.diffs;
      if (Array.isArray(diffs)) summary = diffs as WireDiff[];
      continue;
    }
    for (const part of message.parts ?? []) {
      const diff = toolDiff(part, project);
      if (diff) tools.push(diff);
    }
  }
  flush();
  return out;
}

/** One entry per file named by a diff, in `rel`'s locale order. */
export function collectReviewFiles(messages: readonly ReviewMessage[], project: string): ReviewFile[] {
  const files = new Map<string, ReviewFile>();
  for (const diff of turnDiffs(messages, project)) {
    if (typeof diff?.file !== "string" || diff.file === "") continue;
    const status = statusOf(diff.status);
    let file = files.get(diff.file);
    if (!file) {
      file = { rel: diff.file, abs: resolvePath(project, diff.file), patches: [], firstStatus: status, lastStatus: status, additions: 0, deletions: 0 };
      files.set(diff.file, file);
    } else {
      file.lastStatus = status;
    }
    if (typeof diff.patch === "string" && diff.patch !== "") file.patches.push(diff.patch);
    file.additions += countOf(diff.additions);
    file.deletions += countOf(diff.deletions);
  }
  return [...files.values()].sort((a, b) => a.rel.localeCompare(b.rel));
}

function parseOne(patch: string): StructuredPatch[] | null {
  try {
    return parsePatch(patch);
  } catch {
    return null;
  }
}

/** The text before `patch` (a unified diff of one file), or null when it does not parse or no longer applies. */
export function reversePatch(text: string, patch: string): string | null {
  const parsed = parseOne(patch);
  if (!parsed) return null;
  const first = parsed[0];
  if (!first) return text;
  try {
    const undone = applyPatch(text, reverseParsed(first), { fuzzFactor: 1 });
    return undone === false ? null : undone;
  } catch {
    return null;
  }
}

/**
 * One side of a patch whose only hunk starts at the file's first line (the whole file, as for a created
 * or a small file), or null. The side ends in a line feed unless the "\ No newline" marker follows its
 * own last line (a marker after the other side's last line says nothing of this one).
 */
export function patchSide(patch: string, side: "old" | "new"): string | null {
  const parsed = parseOne(patch);
  const hunks = parsed?.[0]?.hunks;
  if (!hunks || hunks.length !== 1) return null;
  const hunk = hunks[0]!;
  if ((side === "old" ? hunk.oldStart : hunk.newStart) > 1) return null;
  const own = side === "old" ? "-" : "+";
  const lines: string[] = [];
  let lastWasOwn = false;
  let finalFeed = true;
  for (const line of hunk.lines) {
    const mark = line.charAt(0);
    if (mark === "\\") {
      if (lastWasOwn) finalFeed = false;
      continue;
    }
    lastWasOwn = mark === " " || mark === own;
    if (lastWasOwn) {
      lines.push(line.slice(1));
      finalFeed = true;
    }
  }
  if (lines.length === 0) return "";
  return lines.join("\n") + (finalFeed ? "\n" : "");
}

export interface RebuiltState {
  before: string;
  after: string;
  /** False when `before` is only the oldest patch's old side ("aprox."). */
  exact: boolean;
  eol: Eol;
  bom: boolean;
  exists: boolean;
  status: ReviewStatus;
  /** The modification time of the disk text `after` was read from; null without a file. */
  mtime: number | null;
}

// The disk alone: the agent's edits are there, and an unsaved buffer made before them would hide them and
// have a save undo them. The buffer keeps its own text (and its disk conflict) whatever the review saves.
export interface RebuildReaders {
  /** The file as `fs_read_file` answers it; a rejection means the file is not there. */
  readFile(abs: string): Promise<{ content: string; bom: boolean; mtime: number }>;
}

const foldCrlf = (patch: string) => patch.replaceAll("\r\n", "\n");

/** The file's state before and after the agent, or null when the earlier text can't be obtained. */
export async function rebuildFileState(file: ReviewFile, readers: RebuildReaders): Promise<RebuiltState | null> {
  let current: string | null = null;
  let eol: Eol = "\n";
  let bom = false;
  let mtime: number | null = null;
  try {
    const read = await readers.readFile(file.abs);
    ({ text: current, eol } = readLineBreaks(read.content));
    bom = read.bom;
    mtime = read.mtime;
  } catch {
    current = null; // the file is gone: reviewed as deleted
  }
  const exists = current !== null;
  const status: ReviewStatus = !exists ? "deleted" : file.lastStatus === "deleted" ? "modified" : file.lastStatus;
  const after = status === "deleted" ? "" : (current ?? "");
  const state = { after, eol, bom, exists, status, mtime };
  if (file.firstStatus === "added") return { ...state, before: "", exact: true };
  let before: string | null = after;
  for (let i = file.patches.length - 1; i >= 0 && before !== null; i--) before = reversePatch(before, foldCrlf(file.patches[i]!));
  if (before !== null) return { ...state, before, exact: true };
  const oldest = file.patches[0];
  const approximate = oldest === undefined ? null : patchSide(foldCrlf(oldest), "old");
  return approximate === null ? null : { ...state, before: approximate, exact: false };
}

/** True once a file that showed blocks has none left and nothing unsaved: every block accepted, or rejected and saved. */
export const blocksSettled = (hadBlocks: boolean, left: number, unsaved: boolean): boolean => hadBlocks && left === 0 && !unsaved;

/** What makes an entry new: a reload that brings the same diffs names the same entry. */
export const reviewEntryKey = (file: ReviewFile): string => [file.abs, file.firstStatus, file.lastStatus, ...file.patches].join("\0");

/** A file as the review last saved it: its entry then, and the lines the saved text adds and removes against the text before the agent. */
export interface SettledFile {
  key: string;
  additions: number;
  deletions: number;
}

export function settledFile(file: ReviewFile, before: string, saved: string): SettledFile {
  let additions = 0;
  let deletions = 0;
  for (const change of diffLines(before, saved)) {
    if (change.added) additions += change.count ?? 0;
    else if (change.removed) deletions += change.count ?? 0;
  }
  return { key: reviewEntryKey(file), additions, deletions };
}

/**
 * The session's change count: each file's sums, or, while its entry is the one the review saved, what that
 * save left of it; a file saved back to its text before the agent no longer counts.
 */
export function changeTotals(files: readonly ReviewFile[], settled: Readonly<Record<string, SettledFile>> = {}) {
  let count = 0;
  let additions = 0;
  let deletions = 0;
  for (const file of files) {
    const saved = settled[file.rel];
    const own = saved && saved.key === reviewEntryKey(file) ? saved : file;
    if (saved && own === saved && saved.additions === 0 && saved.deletions === 0) continue;
    count++;
    additions += own.additions;
    deletions += own.deletions;
  }
  return { files: count, additions, deletions };
}
