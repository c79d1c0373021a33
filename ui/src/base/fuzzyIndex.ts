// `fuzzyFilter` over a long list that is searched again at every keystroke (the quick-open file list):
// same matches, scores and order, but the work is cut into slices the caller drives, a query that only
// grew searches the previous query's matches alone, and only the best `limit` are kept in order.

import { fuzzyMatch, type FuzzyMatch } from "./fuzzy";

export interface IndexedMatch extends FuzzyMatch {
  index: number;
}

const SLICE = 2000;
const BOUNDARY = new Set([47, 92, 95, 45, 46, 32, 58]); // / \ _ - . space :
const isAsciiUpper = (c: number) => c >= 65 && c <= 90;

// The code points wanted, as `fuzzyMatch` reads a query.
const wantedOf = (query: string) => Array.from(query.toLowerCase().replace(/\s+/g, ""));

/**
 * `fuzzyMatch` for a text of ASCII characters only, on character codes (where code units are code
 * points and lower-casing is per character); `lower` is the text lower-cased.
 */
function asciiMatch(wanted: readonly number[], joined: string, text: string, lower: string): FuzzyMatch | null {
  let at = -1;
  for (const c of wanted) {
    if (c > 127) return null;
    at = lower.indexOf(String.fromCharCode(c), at + 1);
    if (at < 0) return null;
  }
  const positions = new Array<number>(wanted.length);
  let limit = at;
  for (let q = wanted.length - 1; q >= 0; q--) {
    let p = limit;
    while (lower.charCodeAt(p) !== wanted[q]) p--;
    positions[q] = p;
    limit = p - 1;
  }
  const nameStart = Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\")) + 1;
  let score = 0;
  for (let i = 0; i < positions.length; i++) {
    const p = positions[i]!;
    score += 16;
    const before = p > 0 ? text.charCodeAt(p - 1) : -1;
    if (p === 0) score += 12;
    else if (BOUNDARY.has(before)) score += 10;
    else if (isAsciiUpper(text.charCodeAt(p)) && !isAsciiUpper(before)) score += 8;
    if (p >= nameStart) score += 14;
    if (i > 0) {
      const gap = p - positions[i - 1]! - 1;
      score += gap === 0 ? 6 : -3 - Math.min(gap, 20);
    }
  }
  if (lower.endsWith(joined)) score += 20;
  if (lower.startsWith(joined, nameStart)) score += 25;
  score -= 0.15 * Math.min(text.length, 120);
  return { score, positions };
}

// Keeps the best `limit` by falling score, ties in index order, as a sort of all of them would.
function keepBest(best: IndexedMatch[], match: IndexedMatch, limit: number): void {
  if (best.length === limit && !(match.score > best[limit - 1]!.score)) return;
  let at = best.length;
  while (at > 0 && match.score > best[at - 1]!.score) at--;
  best.splice(at, 0, match);
  if (best.length > limit) best.pop();
}

export class FuzzyIndex {
  // Lower-cased on first use; null for a text with non-ASCII characters, which `fuzzyMatch` itself reads.
  private readonly lower: Array<string | null | undefined>;
  private last: { wanted: string; matched: number[] } | null = null;

  constructor(readonly texts: readonly string[]) {
    this.lower = new Array<string | null | undefined>(texts.length);
  }

  private lowerOf(i: number): string | null {
    let l = this.lower[i];
    if (l === undefined) {
      const text = this.texts[i]!;
      l = /^[\x00-\x7f]*$/.test(text) ? text.toLowerCase() : null;
      this.lower[i] = l;
    }
    return l;
  }

  /**
   * The best `limit` matches of a non-blank query, as `fuzzyFilter` gives them; yields after every slice
   * of texts so that the caller can let other work run, or drop the search by not resuming it.
   */
  *search(query: string, limit: number): Generator<void, IndexedMatch[]> {
    const wanted = wantedOf(query);
    const key = wanted.join("");
    const codes = wanted.map((ch) => ch.codePointAt(0)!);
    const narrowed = this.last && key.startsWith(this.last.wanted) ? this.last.matched : null;
    const count = narrowed ? narrowed.length : this.texts.length;
    const matched: number[] = [];
    const best: IndexedMatch[] = [];
    for (let n = 0; n < count; n++) {
      if (n > 0 && n % SLICE === 0) yield;
      const i = narrowed ? narrowed[n]! : n;
      const text = this.texts[i]!;
      const lower = this.lowerOf(i);
      const match = lower === null ? fuzzyMatch(query, text) : asciiMatch(codes, key, text, lower);
      if (!match) continue;
      matched.push(i);
      keepBest(best, { index: i, ...match }, limit);
    }
    this.last = { wanted: key, matched };
    return best;
  }

  /** `search` run to its end at once. */
  searchNow(query: string, limit: number): IndexedMatch[] {
    const run = this.search(query, limit);
    for (;;) {
      const step = run.next();
      if (step.done) return step.value;
    }
  }
}
