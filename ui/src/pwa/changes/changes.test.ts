import { describe, expect, it } from "vitest";

import type { ReviewMessage } from "../../base/review";
import { base64Size, fileDiff, HUGE_ROWS, MAX_LINE_CHARS, sessionChanges, sizeText, totalsOf, type ViewRow } from "./changes";

const PROJECT = "/home/u/proj";

// Shapes as opencode 1.18 writes them: the user message's summary names the file relative to the project;
// the edit tool's filediff names it absolute.
const EDIT_A = "Index: a.txt\n===================================================================\n--- a.txt\t\n+++ a.txt\t\n@@ -1,3 +1,4 @@\n uno\n-dos\n+DOS\n+mas\n tres\n";
const EDIT_A_AGAIN = "Index: a.txt\n--- a.txt\n+++ a.txt\n@@ -3,2 +3,2 @@\n mas\n-tres\n+TRES\n";
const NEW_B = "Index: b.txt\n--- b.txt\n+++ b.txt\n@@ -0,0 +1,1 @@\n+nuevo\n";

const user = (diffs?: unknown[]): ReviewMessage => ({ info: { role: "user", summary: diffs ? { diffs } : undefined }, parts: [] });
const editPart = (file: string, patch: string, additions: number, deletions: number) => ({
  type: "tool",
  tool: "edit",
  state: { status: "completed", input: { filePath: file }, metadata: { filediff: { file, patch, additions, deletions } } },
});
const answer = (...parts: ReturnType<typeof editPart>[]): ReviewMessage => ({ info: { role: "assistant" }, parts });

describe("sessionChanges", () => {
  const cases: Array<[string, unknown, ReviewMessage[], Array<[string, string, number, number, number]>]> = [
    ["nothing changed", [], [user([]), answer()], []],
    ["one turn's summary", [], [user([{ file: "a.txt", patch: EDIT_A, additions: 2, deletions: 1, status: "modified" }]), answer()],
      [["a.txt", "modified", 2, 1, 1]]],
    ["two turns on one file add up, one patch each, and a new file is new",
      [],
      [
        user([{ file: "a.txt", patch: EDIT_A, additions: 2, deletions: 1, status: "modified" }]),
        answer(),
        user([{ file: "a.txt", patch: EDIT_A_AGAIN, additions: 1, deletions: 1, status: "modified" }, { file: "b.txt", patch: NEW_B, additions: 1, deletions: 0, status: "added" }]),
      ],
      [["a.txt", "modified", 3, 2, 2], ["b.txt", "added", 1, 0, 1]]],
    // The turn still running has no summary yet: its edit part names the file, absolute.
    ["an edit the summary does not name yet", [], [user(), answer(editPart(`${PROJECT}/src/c.ts`, EDIT_A, 2, 1))], [["src/c.ts", "modified", 2, 1, 1]]],
    ["a binary file: no patch text", [], [user([{ file: "img.bin", patch: "", additions: 0, deletions: 0, status: "added" }])], [["img.bin", "added", 0, 0, 0]]],
    ["made, then removed", [],
      [user([{ file: "t.txt", patch: NEW_B, additions: 1, deletions: 0, status: "added" }]), user([{ file: "t.txt", patch: "", additions: 0, deletions: 1, status: "deleted" }])],
      [["t.txt", "deleted", 1, 1, 1]]],
    ["the session's own diff, when opencode gives one, stands for the turns",
      [{ file: "z.txt", patch: NEW_B, additions: 1, deletions: 0, status: "added" }],
      [user([{ file: "a.txt", patch: EDIT_A, additions: 2, deletions: 1, status: "modified" }])],
      [["z.txt", "added", 1, 0, 1]]],
    ["a session diff that is not a list is left aside", { error: "no" }, [user([{ file: "a.txt", patch: EDIT_A, additions: 2, deletions: 1 }])], [["a.txt", "modified", 2, 1, 1]]],
  ];
  it.each(cases)("%s", (_, sessionDiff, messages, expected) => {
    const files = sessionChanges(sessionDiff, messages, PROJECT);
    expect(files.map((f) => [f.rel, f.status, f.additions, f.deletions, f.patches.length])).toEqual(expected);
  });

  it("adds up the files and their lines", () => {
    const files = sessionChanges([], [user([{ file: "a.txt", patch: EDIT_A, additions: 2, deletions: 1 }, { file: "b.txt", patch: NEW_B, additions: 1, deletions: 0 }])], PROJECT);
    expect(totalsOf(files)).toEqual({ files: 2, additions: 3, deletions: 1 });
  });
});

const summary = (rows: ViewRow[]) => rows.map((r) => (r.kind === "hunk" || r.kind === "turn" ? `${r.kind} ${r.text}` : `${r.kind} ${r.kind === "del" ? r.old : r.new} ${r.text}`));

describe("fileDiff", () => {
  it("draws one patch's rows with the line each stands on", () => {
    const diff = fileDiff({ patches: [EDIT_A] });
    expect(diff.kind).toBe("text");
    if (diff.kind !== "text") return;
    expect(summary(diff.rows)).toEqual(["hunk @@ -1,3 +1,4 @@", "context 1 uno", "del 2 dos", "add 2 DOS", "add 3 mas", "context 4 tres"]);
    expect(diff.huge).toBe(false);
    expect(diff.lines).toBe(10);
    expect(diff.bytes).toBe(new TextEncoder().encode(EDIT_A).length);
  });

  it("names each turn when several changed the file", () => {
    const diff = fileDiff({ patches: [EDIT_A, EDIT_A_AGAIN] });
    if (diff.kind !== "text") throw new Error(diff.kind);
    expect(summary(diff.rows).filter((r) => r.startsWith("turn"))).toEqual(["turn Cambio 1 de 2", "turn Cambio 2 de 2"]);
    expect(summary(diff.rows).at(-2)).toBe("del 4 tres");
  });

  const none: Array<[string, string[], string]> = [
    ["no patch at all (opencode's binary)", [], "none"],
    ["only white space", ["  \n"], "none"],
    ["git's binary line", ["Index: i.png\n--- i.png\n+++ i.png\nBinary files a/i.png and b/i.png differ\n"], "binary"],
    ["a header without hunks that is not binary", ["Index: e.txt\n--- e.txt\n+++ e.txt\n"], "text"],
  ];
  it.each(none)("tells %s", (_, patches, kind) => {
    expect(fileDiff({ patches }).kind).toBe(kind);
  });

  it("cuts a long line, never inside a character, and says how much it left out", () => {
    const long = "x".repeat(MAX_LINE_CHARS - 1) + "😀" + "y".repeat(500);
    const diff = fileDiff({ patches: [`--- l\n+++ l\n@@ -0,0 +1,1 @@\n+${long}\n`] });
    if (diff.kind !== "text") throw new Error(diff.kind);
    const row = diff.rows[1]!;
    expect(row.text).toBe("x".repeat(MAX_LINE_CHARS - 1));
    expect(row.cut).toBe(long.length - (MAX_LINE_CHARS - 1));
    expect(diff.columns).toBe(MAX_LINE_CHARS - 1);
  });

  it("counts a tab as four columns for the box's width", () => {
    const diff = fileDiff({ patches: ["--- t\n+++ t\n@@ -0,0 +1,1 @@\n+\t\tabcdefghijklmn\n"] });
    if (diff.kind !== "text") throw new Error(diff.kind);
    expect(diff.columns).toBe(22);
  });

  const huge: Array<[string, number, number, boolean]> = [
    ["2,000 lines", 2000, 5, false],
    ["one row past the rows' limit", HUGE_ROWS, 1, true],
    ["few lines past a mebibyte", 40, 30_000, true],
  ];
  it.each(huge)("calls a file of %s huge or not", (_, count, width, expected) => {
    const body = Array.from({ length: count }, (_, i) => `+${String(i).padEnd(width, "-")}`).join("\n");
    const diff = fileDiff({ patches: [`--- h\n+++ h\n@@ -0,0 +1,${count} @@\n${body}\n`] });
    if (diff.kind !== "text") throw new Error(diff.kind);
    expect(diff.rows.length).toBe(count + 1);
    expect(diff.huge).toBe(expected);
  });
});

describe("sizes", () => {
  const sizes: Array<[number, string]> = [
    [0, "0 B"],
    [820, "820 B"],
    [1023, "1.023 B"],
    [1024, "1 KB"],
    [12_595, "12,3 KB"],
    [4.5 * 1024 * 1024, "4,5 MB"],
    [3 * 1024 ** 4, "3.072 GB"],
  ];
  it.each(sizes)("writes %d bytes as %s", (bytes, text) => expect(sizeText(bytes)).toBe(text));

  const encoded: Array<[string, number]> = [
    ["", 0],
    ["iVAAAQIDAAAJ", 9],
    ["iVA=", 2],
    ["iQ==", 1],
    ["iVAA\nAQID", 6],
  ];
  it.each(encoded)("reads base64 %j as %d bytes", (text, bytes) => expect(base64Size(text)).toBe(bytes));
});
