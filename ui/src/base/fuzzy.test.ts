import { expect, it } from "vitest";

import { fuzzyFilter, fuzzyMatch, highlightSegments } from "./fuzzy";

it("scores the worked examples", () => {
  const cases: Array<[string, string, number]> = [
    ["fb", "src/foo_bar.ts", 71.9],
    ["fb", "src/fab.ts", 64.5],
    ["app", "docs/App.md", 135.35],
  ];
  for (const [query, text, score] of cases) expect(fuzzyMatch(query, text)?.score, `${query} ${text}`).toBeCloseTo(score, 6);
});

it("takes the tightest match ending where the forward pass ends", () => {
  expect(fuzzyMatch("fb", "src/foo_bar.ts")?.positions).toEqual([4, 8]);
  expect(fuzzyMatch("ab", "a_a_b")?.positions).toEqual([2, 4]);
  expect(fuzzyMatch("zz", "src/foo.ts")).toBeNull();
});

it("ignores white space and case in the query; a blank query matches with nothing", () => {
  expect(fuzzyMatch(" Ab C", "xabcx")).toEqual(fuzzyMatch("abc", "xabcx"));
  expect(fuzzyMatch("   ", "anything")).toEqual({ score: 0, positions: [] });
});

it("filters by falling score, ties in input order, blank query unscored up to the limit", () => {
  const items = ["src/fab.ts", "src/foo_bar.ts", "zzz", "lib/fab.ts"];
  expect(fuzzyFilter(items, "fb", (s) => s).map((r) => r.item)).toEqual(["src/foo_bar.ts", "src/fab.ts", "lib/fab.ts"]);
  expect(fuzzyFilter(items, "fb", (s) => s, 1).map((r) => r.item)).toEqual(["src/foo_bar.ts"]);
  expect(fuzzyFilter(items, " ", (s) => s, 2)).toEqual([
    { item: "src/fab.ts", score: 0, positions: [] },
    { item: "src/foo_bar.ts", score: 0, positions: [] },
  ]);
});

it("cuts highlight runs at whole characters, an emoji included", () => {
  const name = "a😀b.ts";
  const match = fuzzyMatch("😀b", name);
  expect(match?.positions).toEqual([1, 2]);
  expect(highlightSegments(name, match!.positions)).toEqual([
    { text: "a", hit: false },
    { text: "😀b", hit: true },
    { text: ".ts", hit: false },
  ]);
  expect(highlightSegments("😀x", [1])).toEqual([
    { text: "😀", hit: false },
    { text: "x", hit: true },
  ]);
});
