import { createTwoFilesPatch } from "diff";
import { describe, expect, it } from "vitest";

import { blocksSettled, changeTotals, collectReviewFiles, patchSide, settledFile, rebuildFileState, reversePatch, type RebuildReaders, type ReviewFile } from "./review";

// Patches as opencode records them: jsdiff's two-file patch of the file's text before and after a turn, with
// the whole file as context; `cutPatchOf` keeps jsdiff's default context, for patches of several hunks.
const patchOf = (before: string, after: string, name = "a.ts") => createTwoFilesPatch(name, name, before, after, "", "", { context: Number.MAX_SAFE_INTEGER });
const cutPatchOf = (before: string, after: string, name = "a.ts") => createTwoFilesPatch(name, name, before, after);

const LINES = Array.from({ length: 40 }, (_, i) => `line ${i + 1}`);
const text = (lines: readonly string[]) => `${lines.join("\n")}\n`;
const withLine = (lines: readonly string[], index: number, value: string) => lines.map((l, i) => (i === index ? value : l));

describe("reversePatch and patchSide", () => {
  const original = text(LINES);
  const twoHunks = text(withLine(withLine(LINES, 2, "changed 3"), 30, "changed 31"));
  const noFeedBefore = "one\ntwo\nthree\n";
  const noFeedAfter = "one\n2\nthree\nfour";
  const crlfBefore = "uno\r\ndos\r\ntres\r\n";
  const crlfAfter = "uno\r\nDOS\r\ntres\r\n";

  it.each([
    { name: "one hunk", after: text(withLine(LINES, 0, "first")), patch: patchOf(original, text(withLine(LINES, 0, "first"))), expected: original },
    { name: "whole-file", after: twoHunks, patch: patchOf(original, twoHunks), expected: original },
    { name: "multi-hunk", after: twoHunks, patch: cutPatchOf(original, twoHunks), expected: original },
    { name: "no final line feed after", after: noFeedAfter, patch: patchOf(noFeedBefore, noFeedAfter), expected: noFeedBefore },
    { name: "no final line feed before", after: noFeedBefore, patch: patchOf(noFeedAfter, noFeedBefore), expected: noFeedAfter },
    { name: "CRLF text with its CRLF patch", after: crlfAfter, patch: patchOf(crlfBefore, crlfAfter), expected: crlfBefore },
    // One context line changed by hand since: fuzz 1 still places the hunk.
    {
      name: "fuzz 1",
      after: text(withLine(withLine(LINES, 10, "agent"), 8, "by hand")),
      patch: patchOf(original, text(withLine(LINES, 10, "agent"))),
      expected: text(withLine(LINES, 8, "by hand")),
    },
    // The agent's own line was changed again: the patch no longer applies.
    { name: "changed line", after: text(withLine(LINES, 10, "by hand")), patch: patchOf(original, text(withLine(LINES, 10, "agent"))), expected: null },
    { name: "parse error", after: "x\n", patch: "@@ -1,2 +1,2 @@\n-a\n?b\n", expected: null },
    { name: "no file in it", after: "x\n", patch: "", expected: "x\n" },
  ])("undoes $name", ({ after, patch, expected }) => {
    expect(reversePatch(after, patch)).toBe(expected);
  });

  it.each([
    { name: "created file", patch: patchOf("", "a\nb\n"), old: "", new: "a\nb\n" },
    { name: "marker after the new side only", patch: patchOf(noFeedBefore, noFeedAfter), old: noFeedBefore, new: noFeedAfter },
    { name: "marker after the old side only", patch: patchOf(noFeedAfter, noFeedBefore), old: noFeedAfter, new: noFeedBefore },
    { name: "marker after both", patch: patchOf("a\nb", "a\nc"), old: "a\nb", new: "a\nc" },
    { name: "a whole-file patch", patch: patchOf(original, twoHunks), old: original, new: twoHunks },
    { name: "hunk below line 1", patch: cutPatchOf(original, text(withLine(LINES, 20, "x"))), old: null, new: null },
    { name: "multi-hunk", patch: cutPatchOf(original, twoHunks), old: null, new: null },
    { name: "parse error", patch: "@@ -1,2 +1,2 @@\n-a\n?b\n", old: null, new: null },
  ])("takes the sides of $name", ({ patch, old, new: next }) => {
    expect([patchSide(patch, "old"), patchSide(patch, "new")]).toEqual([old, next]);
  });
});

describe("collectReviewFiles", () => {
  const user = (diffs: unknown) => ({ info: { role: "user", summary: { diffs } } });

  it("gathers every file's patches, statuses and counts in locale order, beside the project or at its absolute path", () => {
    const messages = [
      user([
        { file: "b.ts", patch: "p1", additions: 2, deletions: 1, status: "modified" },
        { file: "ñandú #1.md", patch: "p2", additions: 1, deletions: 0, status: "added" },
        { file: "", patch: "nameless" },
      ]),
      { info: { role: "assistant", summary: { diffs: [{ file: "ignored.ts", patch: "x" }] } } },
      { info: { role: "user" } },
      user([{ file: "b.ts", additions: 0, deletions: 3, status: "deleted" }]),
      user([
        { file: "ñandú #1.md", patch: "p3", additions: 4, deletions: 2, status: "modified" },
        { file: "/etc/outside.conf", patch: "p4", status: "modified" },
        { file: "../hermano/c.ts", patch: "p5", status: "weird" },
        { file: "a b.ts", patch: "p6", additions: "no", status: "added" },
      ]),
    ];
    expect(collectReviewFiles(messages, "/home/u/proyecto")).toEqual([
      { rel: "../hermano/c.ts", abs: "/home/u/hermano/c.ts", patches: ["p5"], firstStatus: "modified", lastStatus: "modified", additions: 0, deletions: 0 },
      { rel: "/etc/outside.conf", abs: "/etc/outside.conf", patches: ["p4"], firstStatus: "modified", lastStatus: "modified", additions: 0, deletions: 0 },
      { rel: "a b.ts", abs: "/home/u/proyecto/a b.ts", patches: ["p6"], firstStatus: "added", lastStatus: "added", additions: 0, deletions: 0 },
      { rel: "b.ts", abs: "/home/u/proyecto/b.ts", patches: ["p1"], firstStatus: "modified", lastStatus: "deleted", additions: 2, deletions: 4 },
      { rel: "ñandú #1.md", abs: "/home/u/proyecto/ñandú #1.md", patches: ["p2", "p3"], firstStatus: "added", lastStatus: "modified", additions: 5, deletions: 2 },
    ]);
  });

  it("offers the files a turn's edit and write calls changed when its summary misses them", () => {
    const tool = (name: string, state: unknown) => ({ type: "tool", tool: name, state });
    const editOf = (filePath: string, patch: string) =>
      tool("edit", { status: "completed", input: { filePath }, metadata: { diff: patch, filediff: { file: filePath, patch } } });
    const patch = "--- a\n+++ b\n@@ -1 +1 @@\n-uno\n+dos\n";
    const messages = [
      // The summary names a.ts: its own diff counts, the call's is not added again.
      user([{ file: "a.ts", patch: "summary", additions: 3, deletions: 3, status: "modified" }]),
      { info: { role: "assistant" }, parts: [editOf("/p/a.ts", patch), editOf("/p/normal.txt", patch)] },
      // No summary at all: every finished call counts; a running or failed one and other tools do not.
      { info: { role: "user" } },
      {
        info: { role: "assistant" },
        parts: [
          { type: "text" },
          tool("write", { status: "completed", input: { filePath: "/p/nuevo.md", content: "x\ny\n" }, metadata: { exists: false } }),
          tool("write", { status: "completed", input: { filePath: "/p/normal.txt", content: "z\n" }, metadata: { exists: true } }),
          tool("edit", { status: "error", input: { filePath: "/p/roto.ts" } }),
          tool("edit", { status: "running", input: { filePath: "/p/roto.ts" } }),
          tool("read", { status: "completed", input: { filePath: "/p/leido.ts" } }),
          editOf("/fuera/c.ts", patch),
        ],
      },
    ];
    expect(collectReviewFiles(messages, "/p")).toEqual([
      { rel: "/fuera/c.ts", abs: "/fuera/c.ts", patches: [patch], firstStatus: "modified", lastStatus: "modified", additions: 1, deletions: 1 },
      { rel: "a.ts", abs: "/p/a.ts", patches: ["summary"], firstStatus: "modified", lastStatus: "modified", additions: 3, deletions: 3 },
      { rel: "normal.txt", abs: "/p/normal.txt", patches: [patch], firstStatus: "modified", lastStatus: "modified", additions: 1, deletions: 1 },
      { rel: "nuevo.md", abs: "/p/nuevo.md", patches: [], firstStatus: "added", lastStatus: "added", additions: 2, deletions: 0 },
    ]);
  });
});

describe("rebuildFileState", () => {
  const fileOf = (patches: string[], firstStatus: ReviewFile["firstStatus"] = "modified", lastStatus: ReviewFile["lastStatus"] = "modified", rel = "a.ts"): ReviewFile =>
    ({ rel, abs: `/p/${rel}`, patches, firstStatus, lastStatus, additions: 0, deletions: 0 });

  // Disk as `fs_read_file` answers it (content without the mark), by absolute path.
  type Disk = Record<string, { content: string; bom?: boolean; mtime?: number } | undefined>;
  function readers(disk: Disk) {
    const read: string[] = [];
    const r: RebuildReaders = {
      readFile: async (abs) => {
        read.push(abs);
        const f = disk[abs];
        if (!f) throw new Error("No existe");
        return { content: f.content, bom: f.bom ?? false, mtime: f.mtime ?? 7 };
      },
    };
    return { r, read };
  }

  const v0 = text(LINES);
  const v1 = text(withLine(LINES, 0, "first by agent"));
  const v2 = text(withLine(withLine(LINES, 0, "first by agent"), 30, "later by agent"));
  const crlf = (t: string) => t.replaceAll("\n", "\r\n");

  it.each([
    {
      name: "an added file edited twice more: empty before",
      file: fileOf([patchOf("", "x\n"), patchOf("x\n", "y\n"), patchOf("y\n", "z\n")], "added", "modified"),
      disk: { "/p/a.ts": { content: "z\n", mtime: 11 } },
      expected: { before: "", after: "z\n", exact: true, eol: "\n", bom: false, exists: true, status: "modified", mtime: 11 },
    },
    {
      name: "two patches undone newest first",
      file: fileOf([patchOf(v0, v1), patchOf(v1, v2)]),
      disk: { "/p/a.ts": { content: v2 } },
      expected: { before: v0, after: v2, exact: true, eol: "\n", bom: false, exists: true, status: "modified", mtime: 7 },
    },
    {
      name: "a committed CRLF + BOM file with its CRLF patches",
      file: fileOf([patchOf(crlf(v0), crlf(v1), "b.txt"), patchOf(crlf(v1), crlf(v2), "b.txt")], "modified", "modified", "b.txt"),
      disk: { "/p/b.txt": { content: crlf(v2), bom: true, mtime: 9 } },
      expected: { before: v0, after: v2, exact: true, eol: "\r\n", bom: true, exists: true, status: "modified", mtime: 9 },
    },
    {
      name: "a hand change that breaks the newest patch: the oldest patch's old side, aprox.",
      file: fileOf([patchOf(v0, v1), patchOf(v1, v2)]),
      disk: { "/p/a.ts": { content: text(withLine(withLine(LINES, 0, "first by agent"), 30, "by hand")) } },
      expected: { before: v0, after: text(withLine(withLine(LINES, 0, "first by agent"), 30, "by hand")), exact: false, eol: "\n", bom: false, exists: true, status: "modified", mtime: 7 },
    },
    {
      name: "a broken chain whose oldest patch has two hunks",
      file: fileOf([cutPatchOf(v0, text(withLine(withLine(LINES, 2, "x"), 30, "y")))]),
      disk: { "/p/a.ts": { content: "something else\n" } },
      expected: null,
    },
    {
      name: "a patch that does not parse, nothing to fall back on",
      file: fileOf(["@@ -1,2 +1,2 @@\n-a\n?b\n"]),
      disk: { "/p/a.ts": { content: "b\n" } },
      expected: null,
    },
    {
      name: "a file deleted by the agent: reviewed as deleted, the patch brings it back",
      file: fileOf([patchOf("a\n", "a\nb\n"), patchOf("a\nb\n", "")], "modified", "deleted"),
      disk: {},
      expected: { before: "a\n", after: "", exact: true, eol: "\n", bom: false, exists: false, status: "deleted", mtime: null },
    },
    {
      name: "a file without a final line feed",
      file: fileOf([patchOf("one\ntwo", "one\n2")]),
      disk: { "/p/a.ts": { content: "one\n2" } },
      expected: { before: "one\ntwo", after: "one\n2", exact: true, eol: "\n", bom: false, exists: true, status: "modified", mtime: 7 },
    },
    {
      name: "a file still on disk whose last diff deleted it counts as modified",
      file: fileOf([patchOf("a\n", "")], "modified", "deleted"),
      disk: { "/p/a.ts": { content: "" } },
      expected: { before: "a\n", after: "", exact: true, eol: "\n", bom: false, exists: true, status: "modified", mtime: 7 },
    },
  ])("rebuilds $name", async ({ file, disk, expected }) => {
    expect(await rebuildFileState(file, readers(disk as Disk).r)).toEqual(expected);
  });

  it("reads a file opencode named by its absolute path there, not below the project", async () => {
    const [file] = collectReviewFiles([{ info: { role: "user", summary: { diffs: [{ file: "/tmp/fuera.txt", patch: patchOf("a\n", "b\n", "/tmp/fuera.txt"), status: "modified" } ] } } }], "/p");
    const { r, read } = readers({ "/tmp/fuera.txt": { content: "b\n" } });
    expect(await rebuildFileState(file!, r)).toMatchObject({ before: "a\n", after: "b\n", exists: true, exact: true });
    expect(read).toEqual(["/tmp/fuera.txt"]);
  });
});

describe("blocksSettled", () => {
  it.each([
    ["every block accepted, or rejected and saved", true, 0, false, true],
    ["rejected, not saved yet", true, 0, true, false],
    ["a block left", true, 1, false, false],
    ["a file that never showed a block", false, 0, false, false],
  ])("%s", (_name, hadBlocks, left, unsaved, settled) => {
    expect(blocksSettled(hadBlocks, left, unsaved)).toBe(settled);
  });
});

describe("changeTotals", () => {
  const entry = (rel: string, additions: number, deletions: number, patches = [`p-${rel}`]): ReviewFile =>
    ({ rel, abs: `/p/${rel}`, patches, firstStatus: "modified", lastStatus: "modified", additions, deletions });
  const files = [entry("a.txt", 1, 1), entry("b.txt", 1, 1)];

  it.each([
    ["nothing saved", {}, { files: 2, additions: 2, deletions: 2 }],
    // b.txt rejected whole and saved: back to its text before the agent.
    ["a file saved back to its earlier text", { "b.txt": settledFile(files[1]!, "uno\n", "uno\n") }, { files: 1, additions: 1, deletions: 1 }],
    ["a file saved with part of its change", { "b.txt": settledFile(files[1]!, "uno\ndos\n", "uno\nDOS\ntres\n") }, { files: 2, additions: 3, deletions: 2 }],
    // The agent changed b.txt again after the save: its own sums count again.
    ["a save of an older entry", { "b.txt": settledFile(entry("b.txt", 1, 1, ["older"]), "x\n", "x\n") }, { files: 2, additions: 2, deletions: 2 }],
  ])("%s", (_name, settled, totals) => {
    expect(changeTotals(files, settled)).toEqual(totals);
  });
});
