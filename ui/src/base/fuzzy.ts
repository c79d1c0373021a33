// The fuzzy matcher of the quick input and the pickers. Positions count characters (code points), so a
// highlight never cuts a surrogate pair.

export interface FuzzyMatch {
  score: number;
  positions: number[];
}

const BOUNDARY_BEFORE = new Set(["/", "\\", "_", "-", ".", " ", ":"]);
const isUpper = (ch: string) => ch !== ch.toLowerCase() && ch === ch.toUpperCase();

export function fuzzyMatch(query: string, text: string): FuzzyMatch | null {
  const wanted = Array.from(query.toLowerCase().replace(/\s+/g, ""));
  if (wanted.length === 0) return { score: 0, positions: [] };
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
  const joined = wanted.join("");
  const lowerText = lower.join("");
  if (lowerText.endsWith(joined)) score += 20;
  if (lower.slice(nameStart).join("").startsWith(joined)) score += 25;
  score -= 0.15 * Math.min(chars.length, 120);
  return { score, positions };
}

export interface Scored<T> {
  item: T;
  score: number;
  positions: number[];
}

// Blank query: the first items, unscored. Otherwise the matches by falling score, ties in input order.
export function fuzzyFilter<T>(items: readonly T[], query: string, textOf: (item: T) => string, limit = 60): Scored<T>[] {
  if (query.trim() === "") return items.slice(0, limit).map((item) => ({ item, score: 0, positions: [] }));
  const found: Array<Scored<T> & { index: number }> = [];
  items.forEach((item, index) => {
    const match = fuzzyMatch(query, textOf(item));
    if (match) found.push({ item, index, ...match });
  });
  found.sort((a, b) => b.score - a.score || a.index - b.index);
  return found.slice(0, limit).map(({ item, score, positions }) => ({ item, score, positions }));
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
