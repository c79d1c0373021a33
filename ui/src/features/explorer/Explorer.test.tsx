// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

import type { DirEntry } from "../../bridge/fs";
import { Explorer, type ExplorerHooks } from "./Explorer";
import { createExplorer, type ExplorerDeps } from "./explorerStore";
import { stackedLayout } from "../widgets/testing/scrollLayout";

// The tree's window follows its scroll through the layout.
let restoreLayout = () => {};
beforeEach(() => {
  restoreLayout = stackedLayout();
});
afterEach(() => {
  cleanup();
  restoreLayout();
});

const entry = (path: string, isDir: boolean, heavy = false): DirEntry => ({ name: path.split("/").pop()!, path, isDir, heavy, size: 0 });
const TREE: Record<string, DirEntry[]> = {
  "/p": [entry("/p/src", true), entry("/p/node_modules", true, true), entry("/p/.env.local", false), entry("/p/abc\u202Etxt.exe", false)],
  "/p/src": [entry("/p/src/main.ts", false)],
};

async function setup() {
  const deps = {
    readDir: async (d: string) => TREE[d] ?? Promise.reject(new Error("gone")),
    loadExpanded: () => [],
    saveExpanded: () => {},
    rename: vi.fn(async () => {}),
    confirm: vi.fn(async () => false),
  } as unknown as ExplorerDeps;
  const api = createExplorer(deps);
  const hooks = { openFile: vi.fn(), openFolder: vi.fn() } as unknown as ExplorerHooks;
  await act(() => api.openExplorer("/p"));
  const view = render(<Explorer api={api} hooks={hooks} />);
  const row = (path: string) => view.container.querySelector(`[data-path="${path}"]`) as HTMLElement;
  return { api, deps, hooks, view, row };
}

it("draws rows with indent, twistie, icons and the heavy mark; click previews, double click pins", async () => {
  const { hooks, row, api } = await setup();
  expect(row("/p/node_modules").className).toBe("tree-row heavy");
  expect(row("/p/.env.local").querySelector(".file-icon")?.className).toContain("codicon-key");
  expect(row("/p/src").title).toBe("src");
  await act(async () => {
    fireEvent.click(row("/p/src"));
    await api.loadFolder("/p/src");
  });
  expect(row("/p/src").querySelector(".codicon-chevron-down")).not.toBeNull();
  expect(row("/p/src/main.ts").style.paddingLeft).toBe("20px");
  fireEvent.click(row("/p/src/main.ts"));
  expect(hooks.openFile).toHaveBeenLastCalledWith("/p/src/main.ts", { preview: true, focus: false });
  fireEvent.doubleClick(row("/p/src/main.ts"));
  expect(hooks.openFile).toHaveBeenLastCalledWith("/p/src/main.ts");
  expect(row("/p/src/main.ts").className).toContain("selected");
});

it("F2 shows the name field with the stem selected; its keys stay out of the tree; Escape sends nothing", async () => {
  const { row, view, deps } = await setup();
  fireEvent.click(row("/p/.env.local"));
  const tree = view.container.querySelector(".explorer-tree")!;
  fireEvent.keyDown(tree, { key: "F2" });
  const input = view.container.querySelector(".tree-input") as HTMLInputElement;
  expect(document.activeElement).toBe(input);
  expect([input.selectionStart, input.selectionEnd]).toEqual([0, 4]); // ".env" of ".env.local"
  fireEvent.keyDown(input, { key: "Delete" });
  expect(deps.confirm).not.toHaveBeenCalled();
  fireEvent.keyDown(input, { key: "Escape" });
  expect(view.container.querySelector(".tree-input")).toBeNull();
  expect(deps.rename).not.toHaveBeenCalled();
  fireEvent.keyDown(tree, { key: "Delete" });
  expect(deps.confirm).toHaveBeenCalledWith("¿Mandar .env.local a la papelera?", expect.any(String), "Mandar a la papelera");
});

it("without a project shows the empty state with its button", async () => {
  const api = createExplorer({ readDir: async () => [], loadExpanded: () => [], saveExpanded: () => {} } as unknown as ExplorerDeps);
  const openFolder = vi.fn();
  const view = render(<Explorer api={api} hooks={{ openFolder } as unknown as ExplorerHooks} />);
  expect(view.container.textContent).toContain("No hay carpeta abierta");
  fireEvent.click(view.getByText("Abrir carpeta"));
  expect(openFolder).toHaveBeenCalled();
});

it("draws only the rows in view of a folder of 20,000 files, and brings a selected row into view", async () => {
  const many = Array.from({ length: 20000 }, (_, i) => entry(`/big/f${String(i).padStart(5, "0")}.txt`, false));
  const api = createExplorer({ readDir: async () => many, loadExpanded: () => [], saveExpanded: () => {} } as unknown as ExplorerDeps);
  await act(() => api.openExplorer("/big"));
  const view = render(<Explorer api={api} hooks={{ openFile: vi.fn() } as unknown as ExplorerHooks} />);
  const drawn = () => [...view.container.querySelectorAll(".tree-row")].map((r) => (r as HTMLElement).dataset.path);
  expect(drawn().length).toBeLessThan(100);
  expect(drawn()[0]).toBe("/big/f00000.txt");
  const tree = view.container.querySelector(".explorer-tree") as HTMLElement;
  expect((tree.firstChild as HTMLElement).style.height).toBe(`${20000 * 22}px`);

  tree.scrollTop = 22 * 10000;
  fireEvent.scroll(tree);
  expect(drawn()).toContain("/big/f10000.txt");
  expect(drawn()).not.toContain("/big/f00000.txt");

  act(() => api.selectPath("/big/f19999.txt"));
  expect(tree.scrollTop).toBeGreaterThan(22 * 19000);
  fireEvent.scroll(tree);
  expect(view.container.querySelector('[data-path="/big/f19999.txt"]')?.className).toContain("selected");
});

it("draws a direction control in a name by its code, so the name reads as it is stored", async () => {
  const { row } = await setup();
  const r = row("/p/abc\u202Etxt.exe");
  expect(r.querySelector(".tree-name")?.textContent).toBe("abcU+202Etxt.exe");
  expect(r.querySelector(".bidi-mark")?.textContent).toBe("U+202E");
  expect(r.title).toBe("abc[U+202E]txt.exe");
});

it("shows the progress of a folder whose pages are still arriving, below its entries so far", async () => {
  let page: (entries: DirEntry[], total: number) => void = () => {};
  let done: (total: number) => void = () => {};
  const api = createExplorer({
    readDir: async () => [],
    readDirPages: (_dir: string, onPage: typeof page) => {
      page = onPage;
      return new Promise<number>((resolve) => (done = resolve));
    },
    loadExpanded: () => [],
    saveExpanded: () => {},
  } as unknown as ExplorerDeps);
  const opening = api.openExplorer("/big");
  const view = render(<Explorer api={api} hooks={{ openFile: vi.fn() } as unknown as ExplorerHooks} />);
  act(() => page([entry("/big/a.txt", false), entry("/big/b.txt", false)], 30000));
  const rows = () => [...view.container.querySelectorAll(".tree-row")].map((r) => r.textContent);
  expect(rows()).toEqual(["a.txt", "b.txt", "Cargando 2 de 30.000 entradas…"]);
  await act(async () => {
    done(2);
    await opening;
  });
  expect(rows()).toEqual(["a.txt", "b.txt"]);
});
