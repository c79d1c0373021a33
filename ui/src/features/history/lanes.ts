// The history graph's lanes and the drawing of one row of them.
import type { CommitInfo } from "../../bridge/git";

export const PAGE_SIZE = 300;
export const LANE_WIDTH = 14;
export const ROW_HEIGHT = 28;
export const MAX_LANES = 12;
export const LANE_COLOURS = ["#7aa2ff", "#c58cff", "#5fd4a0", "#ffb86b", "#ff7ab6", "#5ad1e0", "#e6d36a", "#ff8f7a"] as const;

// A lane holds the hash of the commit it leads to; null is a free slot.
export type Lanes = readonly (string | null)[];

export interface GraphRow {
  commit: CommitInfo;
  column: number;
  before: Lanes;
  after: Lanes;
}

// One pass over commits newest first; `lanes` are those leaving the row above the first commit, so a
// page appended to a list continues the lanes of its last row exactly as a pass over the whole list would.
export function assignLanes(commits: readonly CommitInfo[], lanes: Lanes = []): GraphRow[] {
  let current = lanes;
  return commits.map((commit) => {
    const before = [...current];
    let column = before.indexOf(commit.hash);
    if (column < 0) {
      column = before.indexOf(null);
      if (column < 0) column = before.length;
      before[column] = commit.hash;
    }
    const after = before.map((hash) => (hash === commit.hash ? null : hash));
    const [first, ...merged] = commit.parents;
    if (first !== undefined && !after.includes(first)) after[column] = first;
    for (const parent of merged) {
      if (after.includes(parent)) continue;
      const free = after.indexOf(null);
      if (free < 0) after.push(parent);
      else after[free] = parent;
    }
    while (after.length > 0 && after[after.length - 1] === null) after.pop();
    current = after;
    return { commit, column, before, after };
  });
}

export const laneColour = (lane: number) => LANE_COLOURS[lane % LANE_COLOURS.length]!;
export const laneX = (lane: number) => 7 + LANE_WIDTH * lane + 2;

// The lanes' image width for a list: the widest row, cut at MAX_LANES.
export function graphWidth(rows: readonly GraphRow[]): number {
  let widest = 1;
  for (const row of rows) widest = Math.max(widest, row.before.length, row.after.length, row.column + 1);
  return Math.min(widest, MAX_LANES) * LANE_WIDTH + 6;
}

export interface Segment {
  d: string;
  colour: string;
}

// The row's curves: lanes entering from above (into the dot or passing through) and lanes to the parents.
export function rowSegments({ commit, column, before, after }: GraphRow): Segment[] {
  const h = ROW_HEIGHT / 2;
  const c = laneX(column);
  const segments: Segment[] = [];
  before.forEach((hash, i) => {
    if (hash === null) return;
    const x = laneX(i);
    if (hash === commit.hash) {
      segments.push({ d: `M${x} 0C${x} ${h / 2} ${c} ${h / 2} ${c} ${h}`, colour: laneColour(i) });
      return;
    }
    const j = after.indexOf(hash);
    if (j >= 0) segments.push({ d: `M${x} 0C${x} ${h} ${laneX(j)} ${h} ${laneX(j)} ${ROW_HEIGHT}`, colour: laneColour(j) });
  });
  for (const parent of commit.parents) {
    const j = after.indexOf(parent);
    if (j >= 0) segments.push({ d: `M${c} ${h}C${c} ${ROW_HEIGHT} ${laneX(j)} ${h} ${laneX(j)} ${ROW_HEIGHT}`, colour: laneColour(j) });
  }
  return segments;
}

// " Cargar más" while every page so far came back full: a short page (even an empty one) ends the history.
export const canLoadMore = (loaded: number, lastPage: number) => loaded >= PAGE_SIZE && loaded % PAGE_SIZE === 0 && lastPage === PAGE_SIZE;
