// @vitest-environment jsdom
import { cleanup, render } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";

import { DiffTable } from "./index";

afterEach(cleanup);

const CHANGE = "--- a/x.ts\n+++ b/x.ts\n@@ -1,3 +1,3 @@\n uno\n-dos\n+DOS\n\n";

function addedFile(lines: number): string {
  return `@@ -0,0 +1,${lines} @@\n${Array.from({ length: lines }, (_, i) => `+línea ${i + 1}`).join("\n")}\n`;
}

const cellTexts = (row: Element) => [...row.querySelectorAll("td")].map((td) => td.textContent);

it("shows the note for an empty or unreadable patch", () => {
  for (const patch of ["", "@@ -1,3 +1,3 @@\n+x\n"]) {
    const { container, unmount } = render(<DiffTable patch={patch} />);
    expect(container.querySelector("table")).toBeNull();
    expect(container.textContent).toBe("Sin cambios de contenido");
    unmount();
  }
});

it("draws the unified form in three columns with markers", () => {
  const { container } = render(<DiffTable patch={CHANGE} />);
  const table = container.querySelector("table.diff-table.unified")!;
  const rows = [...table.querySelectorAll("tr")];
  expect(rows.map((r) => r.className)).toEqual(["hunk", "context", "del", "add", "context"]);
  expect(rows[0]!.querySelector("td")!.colSpan).toBe(3);
  expect(cellTexts(rows[2]!)).toEqual(["2", "", "\u2212dos"]);
  expect(cellTexts(rows[3]!)).toEqual(["", "2", "+DOS"]);
  // An empty line is drawn as one space after the context marker.
  expect(cellTexts(rows[4]!)).toEqual(["3", "3", "  "]);
});

it("draws the split form in four columns, each side with its kind", () => {
  const patch = "@@ -1,3 +1,2 @@\n-a\n-b\n+B\n c\n";
  const { container } = render(<DiffTable patch={patch} split />);
  const rows = [...container.querySelectorAll("table.diff-table.split tr")];
  expect(rows[0]!.querySelector("td")!.colSpan).toBe(4);
  expect(rows.slice(1).map((r) => [...r.querySelectorAll("td.code")].map((td) => td.className))).toEqual([
    ["code del", "code add"],
    ["code del", "code empty"],
    ["code context", "code context"],
  ]);
  expect(cellTexts(rows[1]!)).toEqual(["1", "a", "1", "B"]);
  expect(cellTexts(rows[2]!)).toEqual(["2", "b", "", ""]);
});

// The 1,200-of-2,000 case runs in Chromium (tests/e2e/diff_table.test.mjs); jsdom is slow at that size.
it("cuts long patches at the row limit and says so", () => {
  const cases = [
    { limit: 120, patch: addedFile(199), rows: 120, note: "Mostrando 120 de 200 líneas" },
    { limit: undefined, patch: addedFile(449), rows: 400, note: "Mostrando 400 de 450 líneas" },
    { limit: 10, patch: addedFile(9), rows: 10, note: null },
  ];
  for (const c of cases) {
    const { container, unmount } = render(<DiffTable patch={c.patch} limit={c.limit} />);
    expect(container.querySelectorAll("tr").length).toBe(c.rows);
    expect(container.querySelector(".diff-more")?.textContent ?? null).toBe(c.note);
    unmount();
  }
});
