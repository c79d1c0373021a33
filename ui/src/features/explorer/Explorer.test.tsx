// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";

import type { DirEntry } from "../../bridge/fs";
import { Explorer, type ExplorerHooks } from "./Explorer";
import { createExplorer, type ExplorerDeps } from "./explorerStore";

afterEach(cleanup);

const entry = (path: string, isDir: boolean, heavy = false): DirEntry => ({ name: path.split("/").pop()!, path, isDir, heavy, size: 0 });
const TREE: Record<string, DirEntry[]> = {
  "/p": [entry("/p/src", true), entry("/p/node_modules", true, true), entry("/p/.env.local", false)],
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
