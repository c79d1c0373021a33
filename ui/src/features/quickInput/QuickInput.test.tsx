// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { createStore } from "zustand/vanilla";

import { fuzzyFilter } from "../../base/fuzzy";
import type { FileIndexState } from "./fileIndex";
import { QuickInput, type QuickInputSources } from "./QuickInput";
import { createQuickInput } from "./quickInputStore";

afterEach(cleanup);

const files = Array.from({ length: 20000 }, (_, i) => `src/mod${i % 97}/part_${i}/file${i}.ts`).concat(["src/foo_bar.ts", "src/fab.ts"]);

function mount(listed: string[] = files) {
  const api = createQuickInput();
  const index = createStore<FileIndexState>()(() => ({ root: "/p", files: listed, loading: false, loadedAt: 1, stale: false }));
  const opened: string[] = [];
  const sources: QuickInputSources = {
    root: () => "/p", visibleCommands: () => [], recentCommands: () => [], runCommand: () => {}, subscribeCommands: () => () => {},
    activeEditor: () => null, openTabPaths: () => [], sessions: () => [], selectSession: () => {},
    openFile: (path) => void opened.push(path),
  };
  const view = render(<QuickInput api={api} index={index} sources={sources} />);
  act(() => api.showQuickInput(""));
  const field = view.container.querySelector("input")!;
  const labels = () => [...view.container.querySelectorAll(".quick-row")].map((r) => `${r.querySelector(".quick-row-description")?.textContent ?? ""}/${r.querySelector(".quick-row-label")?.textContent}`);
  return { ...view, api, field, labels, opened };
}

const until = async (probe: () => boolean) => {
  for (let i = 0; i < 500 && !probe(); i++) await act(() => new Promise((r) => setTimeout(r, 5)));
};

it("echoes each keystroke at once and fills the list after, with fuzzyFilter's rows", async () => {
  const { field, labels } = mount();
  for (const text of ["f", "fi", "fil", "file1"]) {
    fireEvent.change(field, { target: { value: text } });
    expect(field.value, "the field shows the key before any matching").toBe(text);
  }
  const want = fuzzyFilter(files, "file1", (p) => p, 80).map((m) => m.item);
  await until(() => labels().length === want.length && labels()[0] === want[0]);
  expect(labels()).toEqual(want);
});

it("Enter before the list caught up opens the typed query's best match", async () => {
  const { field, opened } = mount();
  fireEvent.change(field, { target: { value: "fb" } });
  fireEvent.keyDown(field, { key: "Enter" });
  expect(opened).toEqual([fuzzyFilter(files, "fb", (p) => p, 1)[0]!.item]);
});

it("shows names as they are stored: a direction control by its code, bytes that are not UTF-8 as U+FFFD", async () => {
  const odd = ["sub\u202Edir/nuevo\u202Etxt.sh", "bad\u0000ff\u0000fe.txt", "plain.txt"];
  const { container, field, labels, opened } = mount(odd);
  const rowOf = (name: string) => [...container.querySelectorAll(".quick-row")].find((r) => r.textContent!.includes(name))!;
  // Without a query: the index as listed, marked.
  expect(rowOf("nuevo").querySelector(".quick-row-label .bidi-mark")?.textContent).toBe("U+202E");
  expect(rowOf("nuevo").querySelector(".quick-row-description .bidi-mark")?.textContent).toBe("U+202E");
  expect(rowOf("bad").querySelector(".quick-row-label")!.textContent).toBe("bad\uFFFD\uFFFD.txt");

  // A query matches the shown name, marks stay with the match's highlights, and the row opens the path as listed.
  fireEvent.change(field, { target: { value: "nuevotxt" } });
  await until(() => labels().length === 1);
  const label = container.querySelector(".quick-row-label")!;
  expect(label.querySelector(".bidi-mark")?.textContent).toBe("U+202E");
  expect([...label.querySelectorAll(".fuzzy-hit")].map((m) => m.textContent).join("")).toBe("nuevotxt");
  fireEvent.change(field, { target: { value: "bad.txt" } });
  await until(() => labels().length === 1 && labels()[0]!.includes("bad"));
  expect(labels()).toEqual(["/bad\uFFFD\uFFFD.txt"]);
  fireEvent.keyDown(field, { key: "Enter" });
  expect(opened).toEqual(["bad\u0000ff\u0000fe.txt"]);
});
