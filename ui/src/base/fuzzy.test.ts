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

// The plain form of the matcher: every candidate copied to characters and lower-cased, every match kept
// and sorted. The fast one must rank exactly as it does.
function plainMatch(query: string, text: string) {
  const wanted = Array.from(query.toLowerCase().replace(/\s+/g, ""));
  if (wanted.length === 0) return { score: 0, positions: [] as number[] };
  const chars = Array.from(text);
  const lower = chars.map((ch) => ch.toLowerCase());
  let at = -1;
  for (const ch of wanted) {
    at = lower.indexOf(ch, at + 1);
    if (at < 0) return null;
  }
  const positions = new Array<number>(wanted.length);
  let limit = at;
  for (let q = wanted.length - 1; q >= 0; q--) {
    let p = limit;
    while (lower[p] !== wanted[q]) p--;
    positions[q] = p;
    limit = p - 1;
  }
  let nameStart = 0;
  chars.forEach((ch, i) => { if (ch === "/" || ch === "\\") nameStart = i + 1; });
  const upper = (ch: string) => ch !== ch.toLowerCase() && ch === ch.toUpperCase();
  let score = 0;
  positions.forEach((p, i) => {
    score += 16;
    const before = p > 0 ? chars[p - 1]! : "";
    if (p === 0) score += 12;
    else if (["/", "\\", "_", "-", ".", " ", ":"].includes(before)) score += 10;
    else if (upper(chars[p]!) && !upper(before)) score += 8;
    if (p >= nameStart) score += 14;
    if (i > 0) {
      const gap = p - positions[i - 1]! - 1;
      score += gap === 0 ? 6 : -3 - Math.min(gap, 20);
    }
  });
  const joined = wanted.join("");
  if (lower.join("").endsWith(joined)) score += 20;
  if (lower.slice(nameStart).join("").startsWith(joined)) score += 25;
  score -= 0.15 * Math.min(chars.length, 120);
  return { score, positions };
}

function plainFilter(items: readonly string[], query: string, limit: number) {
  if (query.trim() === "") return items.slice(0, limit).map((item) => ({ item, score: 0, positions: [] as number[] }));
  const found = items.flatMap((item, index) => {
    const m = plainMatch(query, item);
    return m ? [{ item, index, ...m }] : [];
  });
  found.sort((a, b) => b.score - a.score || a.index - b.index);
  return found.slice(0, limit).map(({ item, score, positions }) => ({ item, score, positions }));
}

// Deterministic candidates: paths with separators of both kinds, camel case, repeats (ties), accents,
// emoji and letters whose lower case is longer than themselves.
function candidates(): string[] {
  const parts = ["src", "Foo", "bar_baz", "fooBar", "FAB", "a-b", "café", "Ünïcode", "😀x", "İstanbul", "x:y", "lib", "a b", "ÀB"];
  let state = 7;
  const next = () => (state = (state * 1103515245 + 12345) % 2147483648) / 2147483648;
  const out: string[] = [];
  for (let i = 0; i < 3000; i++) {
    const n = 1 + Math.floor(next() * 5);
    const picked = Array.from({ length: n }, () => parts[Math.floor(next() * parts.length)]!);
    out.push(picked.join(next() < 0.8 ? "/" : "\\") + (next() < 0.5 ? ".ts" : ""));
  }
  out.push("", "fb", "FB", "x".repeat(300) + "fb");
  return out;
}

it("ranks exactly as the plain matcher, for every query and row cap", () => {
  const items = candidates();
  const queries = ["f", "fb", "FB", "src", "sfb", "ab", "é", "caf", "ün", "😀", "i", "i̇", "istan", "x y", "a b", ":", "\\", "/", "zzz", "libfoo", "ts", "àb", " ", "   f  "];
  for (const limit of [0, 1, 5, 80, Infinity]) {
    for (const query of queries) {
      expect(fuzzyFilter(items, query, (s) => s, limit), `${query} / ${limit}`).toEqual(plainFilter(items, query, limit));
    }
  }
  for (const query of queries) for (const text of items.slice(0, 400)) expect(fuzzyMatch(query, text), `${query} ~ ${text}`).toEqual(plainMatch(query, text));
});
