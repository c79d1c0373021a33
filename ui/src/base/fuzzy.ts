// The fuzzy matcher of the quick input and the pickers. Positions count characters (code points), so a
// highlight never cuts a surrogate pair.

export interface FuzzyMatch {
  score: number;
  positions: number[];
}

const BOUNDARY_BEFORE = new Set(["/", "\\", "_", "-", ".", " ", ":"]);
const isUpper = (ch: string) => ch !== ch.toLowerCase() && ch === ch.toUpperCase();

// The query as the matcher compares it: lower-cased code points, white space dropped.
interface Wanted {
  chars: string[];
  codes: number[];
  joined: string;
}

function wantedOf(query: string): Wanted {
  const chars = Array.from(query.toLowerCase().replace(/\s+/g, ""));
  return { chars, codes: chars.map((ch) => ch.codePointAt(0)!), joined: chars.join("") };
}

const SLASH = 47, BACKSLASH = 92;
const isBoundaryCode = (c: number) => c === 47 || c === 92 || c === 95 || c === 45 || c === 46 || c === 32 || c === 58;
const isUpperCode = (c: number) => c >= 65 && c <= 90;
const lowerCode = (c: number) => (c >= 65 && c <= 90 ? c + 32 : c);
const NO_MATCH = Number.NEGATIVE_INFINITY;
const NOT_ASCII = Number.POSITIVE_INFINITY;

// The whole match over an ASCII text, where a code unit is a character: no copies of the text, and the
// common miss ends at the first scan. Writes the positions into `out` and answers the score, NO_MATCH,
// or NOT_ASCII when the text needs the general path.
function asciiMatch(w: Wanted, text: string, out: number[]): number {
  const codes = w.codes;
  const n = codes.length;
  const len = text.length;
  let q = 0;
  let at = -1;
  let nameStart = 0;
  for (let i = 0; i < len; i++) {
    const c = text.charCodeAt(i);
    if (c > 127) return NOT_ASCII;
    if (c === SLASH || c === BACKSLASH) nameStart = i + 1;
    if (q < n && lowerCode(c) === codes[q]) {
      q++;
      at = i;
    }
  }
  if (q < n) return NO_MATCH;
  let limit = at;
  for (let k = n - 1; k >= 0; k--) {
    let p = limit;
    while (lowerCode(text.charCodeAt(p)) !== codes[k]) p--;
    out[k] = p;
    limit = p - 1;
  }
  let score = 0;
  for (let i = 0; i < n; i++) {
    const p = out[i]!;
    score += 16;
    const before = p > 0 ? text.charCodeAt(p - 1) : -1;
    if (p === 0) score += 12;
    else if (isBoundaryCode(before)) score += 10;
    else if (isUpperCode(text.charCodeAt(p)) && !isUpperCode(before)) score += 8;
    if (p >= nameStart) score += 14;
    if (i > 0) {
      const gap = p - out[i - 1]! - 1;
      score += gap === 0 ? 6 : -3 - Math.min(gap, 20);
    }
  }
  if (len >= n) {
    let ends = true;
    for (let i = 0; i < n && ends; i++) ends = lowerCode(text.charCodeAt(len - n + i)) === codes[i];
    if (ends) score += 20;
  }
  if (len - nameStart >= n) {
    let starts = true;
    for (let i = 0; i < n && starts; i++) starts = lowerCode(text.charCodeAt(nameStart + i)) === codes[i];
    if (starts) score += 25;
  }
  score -= 0.15 * Math.min(len, 120);
  return score;
}

// Any text: characters as code points, each lower-cased alone.
function generalMatch(w: Wanted, text: string): FuzzyMatch | null {
  const wanted = w.chars;
  const chars = Array.from(text);
  const lower = chars.map((ch) => ch.toLowerCase());

  let at = -1;
  for (const ch of wanted) {
    at = lower.indexOf(ch, at + 1);
    if (at < 0) return null;
  }
  // Backward from the end: the tightest match ending at the same place.
  const positions = new Array<number>(wanted.length);
  let limit = at;
  for (let q = wanted.length - 1; q >= 0; q--) {
    let p = limit;
    while (lower[p] !== wanted[q]) p--;
    positions[q] = p;
    limit = p - 1;
  }

  let nameStart = 0;
  chars.forEach((ch, i) => {
    if (ch === "/" || ch === "\\") nameStart = i + 1;
  });
  let score = 0;
  positions.forEach((p, i) => {
    score += 16;
    const before = p > 0 ? chars[p - 1]! : "";
    if (p === 0) score += 12;
    else if (BOUNDARY_BEFORE.has(before)) score += 10;
    else if (isUpper(chars[p]!) && !isUpper(before)) score += 8;
    if (p >= nameStart) score += 14;
    if (i > 0) {
      const gap = p - positions[i - 1]! - 1;
      score += gap === 0 ? 6 : -3 - Math.min(gap, 20);
    }
  });
  const lowerText = lower.join("");
  if (lowerText.endsWith(w.joined)) score += 20;
  if (lower.slice(nameStart).join("").startsWith(w.joined)) score += 25;
  score -= 0.15 * Math.min(chars.length, 120);
  return { score, positions };
}

// One match into the caller's scratch positions; the score, or NO_MATCH.
function matchInto(w: Wanted, text: string, out: number[]): number {
  if (w.codes.length === 0) return 0;
  const score = asciiMatch(w, text, out);
  if (score !== NOT_ASCII) return score;
  const match = generalMatch(w, text);
  if (!match) return NO_MATCH;
  for (let i = 0; i < match.positions.length; i++) out[i] = match.positions[i]!;
  return match.score;
}

export function fuzzyMatch(query: string, text: string): FuzzyMatch | null {
  const w = wantedOf(query);
  if (w.chars.length === 0) return { score: 0, positions: [] };
  const out = new Array<number>(w.chars.length);
  const score = matchInto(w, text, out);
  return score === NO_MATCH ? null : { score, positions: out };
}

export interface Scored<T> {
  item: T;
  score: number;
  positions: number[];
}

interface Kept<T> extends Scored<T> {
  index: number;
}

// Falling score, ties in input order.
const ranksBefore = <T>(a: Kept<T>, b: Kept<T>) => a.score > b.score || (a.score === b.score && a.index < b.index);

// The best `limit` matches, held in a heap whose top is the worst of them: a candidate that loses to the
// top costs one comparison and no allocation.
class BestOf<T> {
  readonly heap: Kept<T>[] = [];
  constructor(readonly limit: number) {}

  admits(score: number, index: number): boolean {
    if (this.heap.length < this.limit) return true;
    const top = this.heap[0]!;
    return score > top.score || (score === top.score && index < top.index);
  }

  add(kept: Kept<T>): void {
    const heap = this.heap;
    if (heap.length < this.limit) {
      heap.push(kept);
      let i = heap.length - 1;
      while (i > 0) {
        const parent = (i - 1) >> 1;
        if (!ranksBefore(heap[parent]!, heap[i]!)) break;
        [heap[parent], heap[i]] = [heap[i]!, heap[parent]!];
        i = parent;
      }
      return;
    }
    heap[0] = kept;
    let i = 0;
    for (;;) {
      const l = 2 * i + 1, r = l + 1;
      let worst = i;
      if (l < heap.length && ranksBefore(heap[worst]!, heap[l]!)) worst = l;
      if (r < heap.length && ranksBefore(heap[worst]!, heap[r]!)) worst = r;
      if (worst === i) break;
      [heap[worst], heap[i]] = [heap[i]!, heap[worst]!];
      i = worst;
    }
  }
}

// Blank query: the first items, unscored. Otherwise the matches by falling score, ties in input order.
export function fuzzyFilter<T>(items: readonly T[], query: string, textOf: (item: T) => string, limit = 60): Scored<T>[] {
  if (query.trim() === "") return items.slice(0, limit).map((item) => ({ item, score: 0, positions: [] }));
  if (limit <= 0) return [];
  const w = wantedOf(query);
  const scratch = new Array<number>(w.chars.length);
  const best = new BestOf<T>(limit);
  for (let index = 0; index < items.length; index++) {
    const item = items[index]!;
    const score = matchInto(w, textOf(item), scratch);
    if (score === NO_MATCH || !best.admits(score, index)) continue;
    best.add({ item, index, score, positions: scratch.slice() });
  }
  const kept = best.heap.sort((a, b) => b.score - a.score || a.index - b.index);
  return kept.map(({ item, score, positions }) => ({ item, score, positions }));
}

export interface Segment {
  text: string;
  hit: boolean;
}

export function highlightSegments(text: string, positions: readonly number[]): Segment[] {
  const hits = new Set(positions);
  const segments: Segment[] = [];
  Array.from(text).forEach((ch, i) => {
    const hit = hits.has(i);
    const last = segments[segments.length - 1];
    if (last && last.hit === hit) last.text += ch;
    else segments.push({ text: ch, hit });
  });
  return segments;
}
