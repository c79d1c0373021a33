// Which rows of a long list of equal-height rows are in view, so that the list draws those alone (and a
// few around them): thousands of rows cost what a screenful does.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";

export const OVERSCAN_ROWS = 10;

// Rows first..last-1.
export interface RowWindow {
  first: number;
  last: number;
}

// The rows of a list whose row 0 starts `offset` px below the scroller's visible top (negative once
// scrolled past), in a scroller `height` px high.
export function rowWindow(offset: number, height: number, count: number, rowHeight: number, overscan = OVERSCAN_ROWS): RowWindow {
  const first = Math.min(count, Math.max(0, Math.floor(-offset / rowHeight) - overscan));
  const last = Math.min(count, Math.max(first, Math.ceil((height - offset) / rowHeight) + overscan));
  return { first, last };
}

// Where the list's rows are against the scroller: row 0's offset below its visible top, and its height.
// Before layout (or where there is none, as in tests) the list starts at the top of a scroller as high as
// the window.
interface Geometry {
  offset: number;
  height: number;
}

function measure(scroller: HTMLElement | null, body: HTMLElement | null): Geometry {
  const height = scroller?.clientHeight || window.innerHeight;
  const offset = scroller && body ? body.getBoundingClientRect().top - scroller.getBoundingClientRect().top - scroller.clientTop : 0;
  return { offset, height };
}

// The window of `count` rows that start at the top of `body`, inside the scrolling `scroller`. It follows
// scrolling and resizing, and is measured again after every render (a section above may have opened).
// The window is worked out in the render from the last measure, so rows that arrive or leave are drawn
// in the render they come with, and it never reaches past `count`; a measure renders again only when it
// moves the window for the rows of the moment.
export function useRowWindow(scroller: RefObject<HTMLElement | null>, body: RefObject<HTMLElement | null>,
  count: number, rowHeight: number): RowWindow {
  const [geometry, setGeometry] = useState<Geometry>(() => measure(null, null));
  const rows = useRef(count);
  rows.current = count;
  // `lazily`: only when the drawn window misses rows that are in view; fewer rows than drawn can wait.
  const update = (lazily = false) => {
    const next = measure(scroller.current, body.current);
    setGeometry((now) => {
      const before = rowWindow(now.offset, now.height, rows.current, rowHeight);
      const after = rowWindow(next.offset, next.height, rows.current, rowHeight);
      if (before.first === after.first && before.last === after.last) return now;
      return lazily && before.first <= after.first && after.last <= before.last ? now : next;
    });
  };
  // Before the frame is drawn, only rows missing from it: a list that just got its rows draws them in
  // one render, not in a second one that trims the overscan. The exact window follows the frame.
  useLayoutEffect(() => update(true));
  useEffect(() => update());
  // Listens once per scroller element, not once per render: a scroll renders the list again.
  const latest = useRef(update);
  latest.current = update;
  const watched = useRef<{ el: HTMLElement; stop(): void } | null>(null);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (watched.current?.el === el) return;
    watched.current?.stop();
    watched.current = null;
    if (!el) return;
    const changed = () => latest.current();
    el.addEventListener("scroll", changed, { passive: true });
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(changed);
    observer?.observe(el);
    watched.current = {
      el,
      stop: () => {
        el.removeEventListener("scroll", changed);
        observer?.disconnect();
      },
    };
  });
  useLayoutEffect(() => () => {
    watched.current?.stop();
    watched.current = null;
  }, []);
  return useMemo(() => rowWindow(geometry.offset, geometry.height, count, rowHeight), [geometry, count, rowHeight]);
}

// Scrolls the least that brings row `index` of a list starting at `body` whole into the scroller's view.
export function scrollRowIntoView(scroller: HTMLElement, body: HTMLElement, index: number, rowHeight: number): void {
  const offset = body.getBoundingClientRect().top - scroller.getBoundingClientRect().top - scroller.clientTop + scroller.scrollTop;
  const top = offset + index * rowHeight;
  if (top < scroller.scrollTop) scroller.scrollTop = top;
  else if (top + rowHeight > scroller.scrollTop + scroller.clientHeight) scroller.scrollTop = top + rowHeight - scroller.clientHeight;
}
