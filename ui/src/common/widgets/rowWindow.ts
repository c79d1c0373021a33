// Which rows of a long list of equal-height rows are in view, so that the list draws those alone (and a
// few around them): thousands of rows cost what a screenful does.
import { useLayoutEffect, useRef, useState, type RefObject } from "react";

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

// Where the list's rows are against the scroller; before layout (or where there is none, as in tests) the
// list starts at the top of a scroller as high as the window.
function measure(scroller: HTMLElement | null, body: HTMLElement | null, count: number, rowHeight: number): RowWindow {
  const height = scroller?.clientHeight || window.innerHeight;
  const offset = scroller && body ? body.getBoundingClientRect().top - scroller.getBoundingClientRect().top - scroller.clientTop : 0;
  return rowWindow(offset, height, count, rowHeight);
}

// The window of `count` rows that start at the top of `body`, inside the scrolling `scroller`. It follows
// scrolling and resizing, and is measured again after every render (a section above may have opened).
// It never reaches past `count`, even in the render where the list has just shrunk.
export function useRowWindow(scroller: RefObject<HTMLElement | null>, body: RefObject<HTMLElement | null>,
  count: number, rowHeight: number): RowWindow {
  const [window_, setWindow] = useState<RowWindow>(() => measure(null, null, count, rowHeight));
  const update = () => {
    const next = measure(scroller.current, body.current, count, rowHeight);
    setWindow((now) => (now.first === next.first && now.last === next.last ? now : next));
  };
  useLayoutEffect(update);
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
  // Measured for the rows the list had before: the measure after this render places it anew.
  return window_.last <= count ? window_ : { first: Math.min(window_.first, count), last: count };
}

// Scrolls the least that brings row `index` of a list starting at `body` whole into the scroller's view.
export function scrollRowIntoView(scroller: HTMLElement, body: HTMLElement, index: number, rowHeight: number): void {
  const offset = body.getBoundingClientRect().top - scroller.getBoundingClientRect().top - scroller.clientTop + scroller.scrollTop;
  const top = offset + index * rowHeight;
  if (top < scroller.scrollTop) scroller.scrollTop = top;
  else if (top + rowHeight > scroller.scrollTop + scroller.clientHeight) scroller.scrollTop = top + rowHeight - scroller.clientHeight;
}
