// @vitest-environment jsdom
import { cleanup, renderHook } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, expect, it } from "vitest";

import { rowWindow, useRowWindow, type RowWindow } from "./rowWindow";

afterEach(cleanup);

it.each([
  // offset of row 0 below the scroller's top, scroller height, rows, row height, overscan → first, last
  ["at the top", 0, 220, 1000, 22, 10, 0, 20],
  ["scrolled down by 50 rows", -1100, 220, 1000, 22, 10, 40, 70],
  ["scrolled to the end", -(1000 * 22 - 220), 220, 1000, 22, 10, 980, 1000],
  ["a part of a row in sight counts", -1111, 220, 1000, 22, 0, 50, 61],
  ["the list starts below the fold", 500, 220, 1000, 22, 10, 0, 0],
  ["the list lies above the view", -30000, 220, 1000, 22, 10, 1000, 1000],
  ["fewer rows than the view holds", 0, 900, 3, 22, 10, 0, 3],
  ["no rows", 0, 900, 0, 22, 10, 0, 0],
  ["a section lower in the scroller", 100, 220, 1000, 22, 0, 0, 6],
])("%s", (_name, offset, height, count, rowHeight, overscan, first, last) => {
  expect(rowWindow(offset, height, count, rowHeight, overscan)).toEqual({ first, last });
});

// A list that lost rows was drawn from the window measured for the rows it had, past its new end: a view
// indexing its rows by that window read a row that was gone and the page fell over.
it.each([
  ["one row fewer", 2, 1],
  ["every row gone", 5, 0],
  ["rows added", 2, 5],
])("the window never reaches past the rows of each render: %s", (_name, before, after) => {
  const seen: Array<{ count: number; rows: RowWindow }> = [];
  const { result, rerender } = renderHook(({ count }) => {
    const scroller = useRef<HTMLElement | null>(null);
    const body = useRef<HTMLElement | null>(null);
    const rows = useRowWindow(scroller, body, count, 22);
    seen.push({ count, rows });
    return rows;
  }, { initialProps: { count: before } });
  rerender({ count: after });
  for (const { count, rows } of seen) expect([count, rows.first <= rows.last && rows.last <= count]).toEqual([count, true]);
  expect(result.current).toEqual({ first: 0, last: after });
});

// Rows that arrived were drawn only in the render after the one they came with (the window had been
// measured for the rows before): the first results of a search reached the screen one render late.
it("rows that arrive are in the window of the render they come with", () => {
  const seen: Array<{ count: number; rows: RowWindow }> = [];
  const { rerender } = renderHook(({ count }) => {
    const scroller = useRef<HTMLElement | null>(null);
    const body = useRef<HTMLElement | null>(null);
    const rows = useRowWindow(scroller, body, count, 22);
    seen.push({ count, rows });
    return rows;
  }, { initialProps: { count: 0 } });
  seen.length = 0;
  rerender({ count: 1000 });
  expect(seen[0]).toEqual({ count: 1000, rows: rowWindow(0, window.innerHeight, 1000, 22) });
});
