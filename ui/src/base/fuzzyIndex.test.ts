import { expect, it } from "vitest";

import { fuzzyFilter } from "./fuzzy";
import { FuzzyIndex } from "./fuzzyIndex";

// A seeded list of paths like a project's: folders, mixed case, separators, and some non-ASCII names.
function paths(count: number): string[] {
  let seed = 7;
  const next = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % n);
  const words = ["src", "App", "foo_bar", "fab", "README", "index", "test-utils", "Año", "ñandú", "İstanbul", "lib", "x.y", "Main", "core", "ui"];
  const exts = [".ts", ".tsx", ".md", ".json", ".cpp", ""];
  return Array.from({ length: count }, () => {
    const depth = 1 + next(4);
    const parts = Array.from({ length: depth }, () => words[next(words.length)]!);
    return `${parts.join(next(9) === 0 ? "\\" : "/")}${exts[next(exts.length)]}`;
  });
}

const pick = (found: Array<{ item?: unknown; index?: number; score: number; positions: number[] }>) => found.map((f) => [f.score, f.positions]);

it("gives fuzzyFilter's matches, scores and order, also while narrowing a query that grows", () => {
  const list = paths(3000);
  const index = new FuzzyIndex(list);
  const typed = ["s", "sr", "src", "srca", "srcap", "A", "Ap", "App", "f", "fb", "fo b", "ñ", "ña", "i", "is", "ist", "x.", "ui/", "ui/m", "MAIN", "zz", "u"];
  for (const query of typed) {
    const want = fuzzyFilter(list, query, (p) => p, 80);
    const got = index.searchNow(query, 80);
    expect(got.map((g) => list[g.index]), query).toEqual(want.map((w) => w.item));
    expect(pick(got), query).toEqual(pick(want));
  }
});

it("yields between slices, and a search left unfinished leaves the next one whole", () => {
  const list = paths(9000);
  const index = new FuzzyIndex(list);
  const run = index.search("src", 10);
  let yields = 0;
  while (!run.next().done) yields++;
  expect(yields).toBeGreaterThan(1);
  // "srcx" is dropped half-way; "srca" must not narrow from it.
  const dropped = index.search("srcx", 10);
  dropped.next();
  expect(pick(index.searchNow("srca", 10))).toEqual(pick(fuzzyFilter(list, "srca", (p) => p, 10)));
});
