import { describe, expect, it } from "vitest";

import type { CommitInfo } from "../../bridge/git";
import { assignLanes, canLoadMore, graphWidth, rowSegments, LANE_WIDTH, MAX_LANES, PAGE_SIZE } from "./lanes";

// "c:b a" is commit c with parents b and a; a lane is written as its hash or "." when free.
const commits = (list: string) =>
  list.split(",").map((entry): CommitInfo => {
    const [hash, parents = ""] = entry.trim().split(":");
    return { hash: hash!, parents: parents.split(" ").filter(Boolean), author: "", email: "", time: 0, refs: [], subject: hash! };
  });
const lanes = (l: readonly (string | null)[]) => l.map((h) => h ?? ".").join("");
const table = (list: string) => assignLanes(commits(list)).map((r) => `${r.commit.hash}@${r.column} ${lanes(r.before)}>${lanes(r.after)}`);

describe("lane assignment", () => {
  it.each<[string, string, string[]]>([
    ["linear history keeps one lane", "c:b, b:a, a", ["c@0 c>b", "b@0 b>a", "a@0 a>"]],
    ["a merge keeps its first parent and opens a lane for the second", "m:a b, b:a, a", ["m@0 m>ab", "b@1 ab>a", "a@0 a>"]],
    ["two tips sharing a parent end in the parent's column", "x:p, y:p, p", ["x@0 x>p", "y@1 py>p", "p@0 p>"]],
    ["an octopus merge opens a lane per merged parent", "o:a b c, c:a, b:a, a", ["o@0 o>abc", "c@2 abc>ab", "b@1 ab>a", "a@0 a>"]],
    ["a freed slot is taken before the end", "x:p, y:q, p:r, z:q, q:r, r", ["x@0 x>p", "y@1 py>pq", "p@0 pq>rq", "z@2 rqz>rq", "q@1 rq>r", "r@0 r>"]],
  ])("%s", (_name, list, rows) => {
    expect(table(list)).toEqual(rows);
  });

  it("a page appended to the list continues the lanes of the last row", () => {
    const all = commits("o:a b c, c:a, b:a, a");
    const first = assignLanes(all.slice(0, 2));
    expect([...first, ...assignLanes(all.slice(2), first.at(-1)!.after)]).toEqual(assignLanes(all));
  });

  it("the lanes' image is cut at twelve lanes", () => {
    const tips = Array.from({ length: 15 }, (_, i) => `t${i}:p${i}`).join(", ");
    const parents = Array.from({ length: 15 }, (_, i) => `p${i}:root`).join(", ");
    const rows = assignLanes(commits(`${tips}, ${parents}, root`));
    expect(rows[14]!.column).toBe(14);
    expect(graphWidth(rows)).toBe(MAX_LANES * LANE_WIDTH + 6);
    expect(graphWidth(assignLanes(commits("a")))).toBe(LANE_WIDTH + 6);
  });

  it("draws the merge's second parent from the dot to its lane, in that lane's colour", () => {
    const [merge] = assignLanes(commits("m:a b, b:a, a"));
    expect(rowSegments(merge!)).toEqual([
      { d: "M9 0C9 7 9 7 9 14", colour: "#7aa2ff" },
      { d: "M9 14C9 28 9 14 9 28", colour: "#7aa2ff" },
      { d: "M9 14C9 28 23 14 23 28", colour: "#c58cff" },
    ]);
  });
});

describe("load more", () => {
  it.each<[string, number[], boolean]>([
    ["an empty history", [0], false],
    ["299 commits", [299], false],
    ["exactly one full page", [300], true],
    ["a second full page", [300, 300], true],
    ["a page that came back empty after 600", [300, 300, 0], false],
    ["a short last page", [300, 120], false],
  ])("%s", (_name, pages, shown) => {
    const loaded = pages.reduce((a, b) => a + b, 0);
    expect(canLoadMore(loaded, pages.at(-1)!)).toBe(shown);
    expect(PAGE_SIZE).toBe(300);
  });
});
