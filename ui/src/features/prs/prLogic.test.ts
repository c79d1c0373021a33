import { describe, expect, it } from "vitest";

import {
  baseFromDefault, checkClass, checksIcon, conversation, isMine, labelColor, MERGE_METHODS, prNumberFromUrl, rangeBase, reviewWord, splitDiff,
} from "./prLogic";

describe("mine", () => {
  it.each([
    [{ headRefName: "feature/x", isCrossRepository: false }, "feature/x", true],
    [{ headRefName: "feature/x", isCrossRepository: true }, "feature/x", false],
    [{ headRefName: "feature/x", isCrossRepository: false }, "main", false],
    [{ headRefName: "feature/x", isCrossRepository: false }, null, false],
  ])("%j on %s → %s", (pr, branch, mine) => {
    expect(isMine(pr, branch)).toBe(mine);
  });
});

describe("checks", () => {
  it.each([
    [{ conclusion: "SUCCESS" }, "success"],
    [{ conclusion: "failure" }, "failure"],
    [{ conclusion: "TIMED_OUT" }, "failure"],
    [{ conclusion: "ACTION_REQUIRED" }, "failure"],
    [{ conclusion: "SKIPPED" }, "neutral"],
    [{ conclusion: "STALE" }, "neutral"],
    [{ conclusion: "", state: "PENDING" }, "pending"],
    [{ state: "ERROR" }, "failure"],
    [{ state: "SUCCESS" }, "success"],
    [{}, "pending"],
    [{ conclusion: null, status: "IN_PROGRESS" }, "pending"],
  ])("%j is %s", (check, cls) => {
    expect(checkClass(check)).toBe(cls);
  });

  it("a skipped check counts neither as failed nor pending", () => {
    expect(checksIcon([{ conclusion: "SUCCESS" }, { conclusion: "SKIPPED" }])).toBe("pass");
    expect(checksIcon([{ conclusion: "SKIPPED" }, {}])).toBe("loading");
    expect(checksIcon([{}, { conclusion: "CANCELLED" }])).toBe("error");
  });
});

describe("diff split", () => {
  const DIFF = [
    "diff --git a/src/a.ts b/src/a.ts",
    "index 1..2 100644",
    "--- a/src/a.ts",
    "+++ b/src/a.ts",
    "@@ -1,2 +1,2 @@",
    "-viejo",
    "+nuevo",
    "+otro",
    " igual",
    "diff --git a/gone.txt b/gone.txt",
    "deleted file mode 100644",
    "index 3..0",
    "--- a/gone.txt",
    "+++ /dev/null",
    "@@ -1 +0,0 @@",
    "-adiós",
    "diff --git a/viejo nombre.md b/nuevo nombre.md",
    "similarity index 100%",
    "rename from viejo nombre.md",
    "rename to nuevo nombre.md",
    'diff --git "a/dir/\\303\\261and\\303\\272.txt" "b/dir/\\303\\261and\\303\\272.txt"',
    "new file mode 100644",
    "--- /dev/null",
    '+++ "b/dir/\\303\\261and\\303\\272.txt"',
    "@@ -0,0 +1 @@",
    "+hola",
    "",
  ].join("\n");

  it("cuts a diff into files with their names, status and counts", () => {
    expect(splitDiff(`preámbulo\n${DIFF}`).map(({ patch: _patch, ...rest }) => rest)).toEqual([
      { file: "src/a.ts", oldFile: "src/a.ts", status: "modified", additions: 2, deletions: 1 },
      { file: "gone.txt", oldFile: "gone.txt", status: "deleted", additions: 0, deletions: 1 },
      { file: "nuevo nombre.md", oldFile: "viejo nombre.md", status: "renamed", additions: 0, deletions: 0 },
      { file: "dir/ñandú.txt", oldFile: "dir/ñandú.txt", status: "added", additions: 1, deletions: 0 },
    ]);
    const [first] = splitDiff(DIFF);
    expect(first!.patch.startsWith("diff --git a/src/a.ts")).toBe(true);
    expect(first!.patch).not.toContain("gone.txt");
    expect(splitDiff("")).toEqual([]);
  });
});

describe("conversation", () => {
  it("interleaves reviews and comments by time, oldest first", () => {
    const items = conversation({
      reviews: [
        { author: { login: "ana" }, body: "ok", state: "APPROVED", submittedAt: "2026-01-02T12:00:00Z" },
        { author: null, body: "", state: "COMMENTED", submittedAt: "2026-01-01T08:00:00Z" },
      ],
      comments: [
        { author: { login: "beto" }, body: "primero", createdAt: "2026-01-01T07:00:00Z" },
        { author: { login: "caro" }, body: "medio", createdAt: "2026-01-02T09:00:00Z" },
      ],
    });
    expect(items.map((i) => [i.kind, i.author, i.body])).toEqual([
      ["comment", "beto", "primero"], ["review", "", ""], ["comment", "caro", "medio"], ["review", "ana", "ok"],
    ]);
  });
});

describe("small readers", () => {
  it.each([
    ["a2eeef", "#a2eeef"],
    ["A2EEEF", "#A2EEEF"],
    ["red", null],
    ["a2eeef;background:url(x)", null],
    ["fff", null],
    [undefined, null],
  ])("label colour %j → %j", (color, style) => {
    expect(labelColor(color)).toBe(style);
  });

  it.each([
    ["APPROVED", "aprobado"],
    ["CHANGES_REQUESTED", "cambios pedidos"],
    ["REVIEW_REQUIRED", "revisión pendiente"],
    ["COMMENTED", "comentado"],
    ["DISMISSED", "descartado"],
    ["PENDING", "pendiente"],
    ["commented", "comentado"],
    ["SOME_NEW_STATE", "some new state"],
  ])("review state %s reads %j", (state, word) => {
    expect(reviewWord(state)).toBe(word);
  });

  it("the merge menu names each method in Spanish", () => {
    expect(MERGE_METHODS.map((m) => m.method)).toEqual(["squash", "merge", "rebase"]);
    for (const { label } of MERGE_METHODS) expect(label).not.toMatch(/\b(and|merge commit|squash)\b/i);
  });

  it("reads the new pull request's number and the bases", () => {
    expect(prNumberFromUrl("https://github.com/octo/demo/pull/10")).toBe(10);
    expect(prNumberFromUrl("https://github.com/octo/demo/pull/10\n")).toBe(10);
    expect(prNumberFromUrl("https://github.com/octo/demo")).toBeNull();
    expect(baseFromDefault("origin/main")).toBe("main");
    expect(baseFromDefault("develop")).toBe("develop");
    expect(rangeBase("main")).toBe("origin/main");
    expect(rangeBase("upstream/dev")).toBe("upstream/dev");
  });
});
