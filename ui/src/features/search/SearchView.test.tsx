// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

import type { SearchFile, SearchMatch, SearchResult } from "../../bridge/search";
import { SearchView } from "./SearchView";
import { createSearch, SEARCH_DELAY_MS } from "./searchStore";
import { stackedLayout } from "../widgets/testing/scrollLayout";

// The results' window follows their scroll through the layout.
let restoreLayout = () => {};
beforeEach(() => {
  vi.useFakeTimers();
  restoreLayout = stackedLayout();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  restoreLayout();
});

const ROW = 22;
// `files` files of three matching lines each, streamed in batches of 100 files.
function bigResult(files: number): SearchFile[] {
  return Array.from({ length: files }, (_, i) => ({
    path: `src/d${i % 10}/f${String(i).padStart(4, "0")}.ts`,
    matches: [3, 7, 9].map((line) => ({ line, col: 0, colEnd: 3, text: `foo ${i}:${line}`, ranges: [[0, 3]] })),
  }));
}

async function setup(files: SearchFile[], truncated = false) {
  const opened: Array<[string, number]> = [];
  const api = createSearch({
    search: async (_query, onBatch) => {
      let total = 0;
      for (let at = 0; at < files.length; at += 100) {
        const batch = files.slice(at, at + 100);
        total += batch.length * 3;
        onBatch({ files: batch, total, truncated: truncated && at + 100 >= files.length, searched: at + batch.length });
      }
      return { files: [], total, truncated, searched: files.length } satisfies SearchResult;
    },
    replace: async () => ({ files: 0, replacements: 0 }),
    root: () => "/p",
    confirm: async () => false,
    toastSuccess: () => {},
    toastError: () => {},
    reloadBuffer: () => {},
  });
  const view = render(<SearchView api={api} openMatch={(file: SearchFile, match: SearchMatch) => opened.push([file.path, match.line])} />);
  act(() => api.set({ query: "foo" }));
  await act(() => vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS));
  const list = view.container.querySelector(".search-results") as HTMLElement;
  const drawn = () => [...list.querySelectorAll(".search-file-head, .search-match")].map((r) =>
    r.classList.contains("search-match") ? `${r.closest(".search-file")!.getAttribute("data-file")}:${r.getAttribute("title")}` : r.getAttribute("title")!);
  const current = () => list.querySelector(".current")?.getAttribute("title") ?? null;
  const key = (k: string) => fireEvent.keyDown(list, { key: k });
  return { api, view, list, drawn, current, key, opened };
}

it("draws only the rows in view of 2,000 files and 6,000 matches, grouped by file", async () => {
  const { list, drawn, view } = await setup(bigResult(2000));
  expect(view.container.querySelector(".search-summary")?.textContent).toBe("6.000 resultados en 2.000 archivos");
  expect((list.firstChild as HTMLElement).style.height).toBe(`${8000 * ROW}px`);
  expect(drawn().length).toBeLessThan(100);
  expect(drawn()[0]).toBe("src/d0/f0000.ts");
  expect(view.container.querySelectorAll(".search-file")[0]?.querySelectorAll(".search-match").length).toBe(3);

  list.scrollTop = ROW * 4000; // file 1000's head
  fireEvent.scroll(list);
  expect(drawn()).toContain("src/d0/f1000.ts");
  expect(drawn()).not.toContain("src/d0/f0000.ts");
  expect(view.container.querySelector(".search-limit")).toBeNull();
});

it("moves a cursor with the keys, keeps it in view, and Enter opens a match or folds a file", async () => {
  const { list, current, key, opened, drawn } = await setup(bigResult(2000));
  const table: Array<[string, string | null]> = [
    ["ArrowDown", "src/d0/f0000.ts"],
    ["ArrowDown", "Línea 3"],
    ["ArrowDown", "Línea 7"],
    ["ArrowLeft", "src/d0/f0000.ts"],
    ["ArrowUp", "src/d0/f0000.ts"],
    ["End", "Línea 9"],
    ["Home", "src/d0/f0000.ts"],
  ];
  for (const [k, want] of table) {
    key(k);
    expect(current(), k).toBe(want);
  }
  key("ArrowDown");
  key("Enter");
  expect(opened).toEqual([["src/d0/f0000.ts", 3]]);

  // A fold by the keys, then the row below the folded file is its neighbour's head.
  key("ArrowLeft");
  key("Enter");
  expect(drawn().slice(0, 2)).toEqual(["src/d0/f0000.ts", "src/d1/f0001.ts"]);
  key("ArrowDown");
  expect(current()).toBe("src/d1/f0001.ts");
  key("Home");
  key("ArrowRight");
  expect(drawn()[1]).toBe("src/d0/f0000.ts:Línea 3");

  // The far end is scrolled into view and drawn.
  key("End");
  expect(list.scrollTop).toBeGreaterThan(ROW * 7900);
  fireEvent.scroll(list);
  expect(drawn().at(-1)).toBe("src/d9/f1999.ts:Línea 9");
  expect(list.querySelector(".current")?.closest(".search-file")?.getAttribute("data-file")).toBe("src/d9/f1999.ts");
  key("PageUp");
  expect(list.scrollTop).toBeLessThan(ROW * 7999);
});

it("a pressed row opens its match or folds its file", async () => {
  const { list, opened, drawn } = await setup(bigResult(3));
  fireEvent.click(list.querySelectorAll(".search-match")[4]!);
  expect(opened).toEqual([["src/d1/f0001.ts", 7]]);
  fireEvent.click(list.querySelector(".search-file-head")!);
  expect(drawn().slice(0, 3)).toEqual(["src/d0/f0000.ts", "src/d1/f0001.ts", "src/d1/f0001.ts:Línea 3"]);
});

it("says where a search stopped at its limit", async () => {
  const { view } = await setup(bigResult(300), true);
  expect(view.container.querySelector(".search-summary")?.textContent).toBe("900 resultados en 300 archivos (recortado)");
  expect(view.container.querySelector(".search-limit")?.textContent)
    .toBe("La búsqueda se detuvo al llegar a 5.000 coincidencias: afiná la búsqueda o los filtros para ver el resto.");
});

it("shows a name and its folder hint as they are stored, bytes that are not UTF-8 as U+FFFD", async () => {
  const match = { line: 1, col: 0, colEnd: 3, text: "foo", ranges: [[0, 3]] };
  const { list } = await setup([
    { path: "d\u202Ex/abc\u202Etxt.exe", matches: [match] },
    { path: "bad\u0000ff.txt", matches: [match] },
  ]);
  const heads = [...list.querySelectorAll(".search-file-head")];
  expect(heads.map((h) => h.getAttribute("title"))).toEqual(["d[U+202E]x/abc[U+202E]txt.exe", "bad\uFFFD.txt"]);
  expect(heads[0]!.querySelector(".search-file-name")?.textContent).toBe("abcU+202Etxt.exe");
  expect(heads[0]!.querySelector(".search-file-name .bidi-mark")?.textContent).toBe("U+202E");
  expect(heads[0]!.querySelector(".search-file-folder .bidi-mark")?.textContent).toBe("U+202E");
  expect(heads[1]!.querySelector(".search-file-name")?.textContent).toBe("bad\uFFFD.txt");
});
