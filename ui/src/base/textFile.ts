// What saving a text file must keep: its line break and its indentation unit.

import { visibleName } from "./fileName";

export type Eol = "\n" | "\r\n";

// CRLF files become LF text (a lone "\r" stays); `eol` says how to write them back.
export function readLineBreaks(content: string): { text: string; eol: Eol } {
  if (!content.includes("\r\n")) return { text: content, eol: "\n" };
  return { text: content.replaceAll("\r\n", "\n"), eol: "\r\n" };
}

export const writeLineBreaks = (text: string, eol: Eol): string => (eol === "\r\n" ? text.replaceAll("\n", "\r\n") : text);

const BOM = "\uFEFF";

// A file's text from elsewhere than the program's read (git's copy of it) in the form a buffer holds: the
// read drops one leading byte-order mark, the buffer reads CRLF as LF. Whatever is compared with a
// buffer's text comes through here.
export function bufferForm(content: string): string {
  return readLineBreaks(content.startsWith(BOM) ? content.slice(BOM.length) : content).text;
}

// A buffer's text in its file's own form (mark and line breaks), for git to compare with its copy.
export const fileForm = (text: string, eol: Eol, bom: boolean): string => (bom ? BOM : "") + writeLineBreaks(text, eol);

// "\t" or 2 to 8 spaces, voted over the first 400 lines: each indented line votes for the change of
// width from the previous counted line; tab-indented lines count apart. Ties go to the earliest vote.
export function detectIndent(text: string): string {
  const lines = text.split("\n", 400);
  let tabs = 0;
  let previous = 0;
  const votes = new Map<number, number>(); // insertion order = first vote
  for (const line of lines) {
    if (line.trim() === "") continue;
    if (line.startsWith("\t")) {
      tabs++;
      continue;
    }
    const width = line.length - line.trimStart().length;
    const step = Math.abs(width - previous);
    if (step >= 2 && step <= 8) votes.set(step, (votes.get(step) ?? 0) + 1);
    previous = width;
  }
  let best = 0;
  let bestVotes = 0;
  for (const [step, count] of votes) {
    if (count > bestVotes) {
      best = step;
      bestVotes = count;
    }
  }
  if (tabs > bestVotes) return "\t";
  return " ".repeat(best || 2);
}

// Short name of a path for messages: its last two segments, as the name reads.
export const shortName = (path: string): string => visibleName(path.split("/").filter(Boolean).slice(-2).join("/"));
