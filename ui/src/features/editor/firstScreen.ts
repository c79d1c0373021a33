// The first screen of a long file while the rest of it is still on its way, and the mark of the first frame
// that shows a file's text, whichever draws it: that first screen or the editor.
import { createStore } from "zustand/vanilla";

// What the editor benchmark reads.
export const EDITOR_SHOWN_MARK = "pellmorane:editor-shown";
// More than the tallest screen holds; each line cut where no window is that wide.
export const FIRST_SCREEN_LINES = 150;
export const FIRST_SCREEN_COLUMNS = 2000;

/** The lines the first screen shows of a text's start (its last line may be cut short). */
export function firstScreenLines(head: string): string[] {
  const lines: string[] = [];
  for (let start = 0; lines.length < FIRST_SCREEN_LINES && start < head.length;) {
    let end = head.indexOf("\n", start);
    if (end < 0) end = head.length;
    const line = head.slice(start, Math.min(end, start + FIRST_SCREEN_COLUMNS));
    lines.push(line.endsWith("\r") ? line.slice(0, -1) : line);
    start = end + 1;
  }
  return lines;
}

/** Path key to the first lines of the file being read for it. */
export const firstScreens = createStore<Record<string, readonly string[]>>()(() => ({}));

export function setFirstScreen(key: string, head: string): void {
  firstScreens.setState({ [key]: firstScreenLines(head) });
}

const drawnWaiters = new Map<string, Array<() => void>>();

/** Resolves once the file's first screen is drawn, or dropped before. */
export function firstScreenDrawn(key: string): Promise<void> {
  return new Promise((resolve) => drawnWaiters.set(key, [...(drawnWaiters.get(key) ?? []), resolve]));
}

function settleDrawn(key: string): void {
  const waiters = drawnWaiters.get(key);
  drawnWaiters.delete(key);
  for (const resolve of waiters ?? []) resolve();
}

export function dropFirstScreen(key: string): void {
  settleDrawn(key);
  if (!(key in firstScreens.getState())) return;
  firstScreens.setState((s) => {
    const next = { ...s };
    delete next[key];
    return next;
  }, true);
}

let firstScreenShown: string | null = null;

// The editor's frame after the first screen's is not the file's first: that one stays the mark.
export function markShown(key: string, { firstScreen }: { firstScreen: boolean }): void {
  if (!firstScreen && firstScreenShown === key) {
    firstScreenShown = null;
    return;
  }
  firstScreenShown = firstScreen ? key : null;
  if (firstScreen) settleDrawn(key);
  // One mark, the latest: a mark per file shown would stay in the page's timeline for good.
  performance.clearMarks(EDITOR_SHOWN_MARK);
  performance.mark(EDITOR_SHOWN_MARK);
}
