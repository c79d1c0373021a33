import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

import { diffRows, splitRows, type DiffRow } from "./diffRows";

// Patches made by real `git diff` on small fixture files.
const fixture = (name: string) => readFileSync(new URL(`../../../tests/fixtures/patches/${name}`, import.meta.url), "utf8");

const hunks = (rows: DiffRow[]) => rows.filter((r) => r.kind === "hunk").map((r) => r.text);

describe("diffRows", () => {
  it("reads git's patches", () => {
    const cases: Array<{ name: string; file: string; hunks: string[]; rows: number; check?: (rows: DiffRow[]) => void }> = [
      {
        name: "CRLF file: carriage returns not shown",
        file: "crlf.patch",
        hunks: ["@@ -1,5 +1,6 @@"],
        rows: 8,
        check: (rows) => {
          expect(rows.every((r) => !r.text.includes("\r"))).toBe(true);
          expect(rows.at(-1)).toEqual({ kind: "add", new: 6, text: "seis" });
        },
      },
      {
        name: "no final newline: the marker lines neither counted nor drawn",
        file: "nonl.patch",
        hunks: ["@@ -1,3 +1,4 @@"],
        rows: 7,
        check: (rows) => {
          expect(rows.some((r) => r.text.includes("No newline"))).toBe(false);
          expect(rows.slice(1)).toEqual([
            { kind: "context", old: 1, new: 1, text: "a" },
            { kind: "del", old: 2, text: "b" },
            { kind: "del", old: 3, text: "c" },
            { kind: "add", new: 2, text: "B" },
            { kind: "add", new: 3, text: "c" },
            { kind: "add", new: 4, text: "d" },
          ]);
        },
      },
      {
        name: "rename: header recomputed without git's function context",
        file: "rename.patch",
        hunks: ["@@ -12,7 +12,7 @@"],
        rows: 9,
        check: (rows) => expect(rows.find((r) => r.kind === "add")).toEqual({ kind: "add", new: 15, text: "línea quince" }),
      },
      { name: "binary: no rows", file: "img.patch", hunks: [], rows: 0 },
      {
        name: "ten lines of context re-cut to three, near windows merged",
        file: "wide.patch",
        hunks: ["@@ -7,14 +7,14 @@", "@@ -27,7 +27,7 @@"],
        rows: 2 + 16 + 8,
        check: (rows) => expect(rows[1]).toEqual({ kind: "context", old: 7, new: 7, text: "fila 7" }),
      },
    ];
    for (const c of cases) {
      const rows = diffRows(fixture(c.file));
      expect(hunks(rows), c.name).toEqual(c.hunks);
      expect(rows.length, c.name).toBe(c.rows);
      c.check?.(rows);
    }
  });

  it("answers no rows for an empty or unreadable patch", () => {
    const cases = ["", "no es un parche", "@@ -1,3 +1,3 @@\n+x\n", "--- a/x\n@@ -1 +1 @@\n-a\n+b\n"];
    for (const patch of cases) expect(diffRows(patch), JSON.stringify(patch)).toEqual([]);
  });

  it("recomputes starts of empty sides and keeps a hunk without changes whole", () => {
    const cases: Array<{ name: string; patch: string; hunks: string[] }> = [
      { name: "new file", patch: "@@ -0,0 +1,2 @@\n+a\n+b\n", hunks: ["@@ -0,0 +1,2 @@"] },
      { name: "emptied file", patch: "@@ -1,2 +0,0 @@\n-a\n-b\n", hunks: ["@@ -1,2 +0,0 @@"] },
      { name: "addition after context", patch: "@@ -1,5 +1,6 @@\n a\n b\n c\n d\n e\n+f\n", hunks: ["@@ -3,3 +3,4 @@"] },
      { name: "only context", patch: "@@ -4,2 +4,2 @@\n a\n b\n", hunks: ["@@ -4,2 +4,2 @@"] },
      {
        name: "a window starting right after the last one merges, a later one stays apart",
        patch: `@@ -1,20 +1,20 @@\n${Array.from({ length: 20 }, (_, i) => (i === 0 || i === 7 || i === 19 ? `-${i}\n+x${i}` : ` ${i}`)).join("\n")}\n`,
        hunks: ["@@ -1,11 +1,11 @@", "@@ -17,4 +17,4 @@"],
      },
    ];
    for (const c of cases) expect(hunks(diffRows(c.patch)), c.name).toEqual(c.hunks);
  });
});

describe("splitRows", () => {
  it("lays each run of deletions beside the additions that follow", () => {
    const split = splitRows(diffRows(fixture("nonl.patch")));
    expect(split).toEqual([
      { kind: "hunk", text: "@@ -1,3 +1,4 @@" },
      { kind: "pair", left: { kind: "context", line: 1, text: "a" }, right: { kind: "context", line: 1, text: "a" } },
      { kind: "pair", left: { kind: "del", line: 2, text: "b" }, right: { kind: "add", line: 2, text: "B" } },
      { kind: "pair", left: { kind: "del", line: 3, text: "c" }, right: { kind: "add", line: 3, text: "c" } },
      { kind: "pair", left: { kind: "empty", text: "" }, right: { kind: "add", line: 4, text: "d" } },
    ]);
  });

  it("pads a deletion run that has no additions", () => {
    const split = splitRows(diffRows("@@ -1,3 +1,2 @@\n a\n-b\n c\n"));
    expect(split[2]).toEqual({ kind: "pair", left: { kind: "del", line: 2, text: "b" }, right: { kind: "empty", text: "" } });
  });
});
