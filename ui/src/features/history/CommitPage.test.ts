import { describe, expect, it } from "vitest";

import { commitFileLabels } from "../diff/DiffTabs";
import { filesTitle, statusTag } from "./CommitPage";

describe("commit page texts", () => {
  it.each<[string, string, string]>([
    ["A", "nuevo", "A"],
    ["M", "modificado", "M"],
    ["D", "borrado", "D"],
    ["R100", "renombrado", "R"],
    ["C075", "copiado", "C"],
    ["T", "tipo", "T"],
    ["U", "U", "U"],
  ])("status %s reads %s", (status, label, letter) => {
    expect(statusTag(status)).toEqual({ label, letter });
  });

  it.each<[number[][], string]>([
    [[[3, 1]], "1 archivo +3 −1"],
    [[[3, 1], [0, 7]], "2 archivos +3 −8"],
    [[], "0 archivos +0 −0"],
  ])("files title %#", (counts, title) => {
    expect(filesTitle(counts.map(([additions, deletions]) => ({ path: "f", orig: null, status: "M", additions: additions!, deletions: deletions! })))).toBe(title);
  });

  it.each<[string | undefined, [string, string]]>([
    [undefined, ["1111111", "2222222"]],
    ["old/name.ts", ["1111111 · old/name.ts", "2222222"]],
  ])("commit file captions with orig %s", (orig, labels) => {
    expect(commitFileLabels({ parent: "1111111aaaa", hash: "2222222bbbb", orig })).toEqual(labels);
  });
});
