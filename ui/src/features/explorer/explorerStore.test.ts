import { describe, expect, it, vi } from "vitest";

import type { DirEntry } from "../../bridge/fs";
import { createExplorer, nameLeavesFolder, TRASH_MESSAGE, type ExplorerDeps } from "./explorerStore";

const dir = (path: string, isDir = true): DirEntry => ({ name: path.split("/").pop()!, path, isDir, heavy: false, size: 0 });

// A tree of folders: path → entries; a missing path fails to read.
function setup(tree: Record<string, DirEntry[]>, over: Partial<ExplorerDeps> = {}, stored: string[] = []) {
  const saved: string[][] = [];
  const deps: ExplorerDeps = {
    readDir: vi.fn(async (d: string) => {
      const entries = tree[d];
      if (!entries) throw "No such file or directory";
      return entries;
    }),
    loadExpanded: () => stored,
    saveExpanded: (_root, keys) => saved.push(keys),
    createFile: vi.fn(async () => {}),
    createDir: vi.fn(async () => {}),
    rename: vi.fn(async () => {}),
    trash: vi.fn(async () => {}),
    openFile: vi.fn(),
    closeFilesUnder: vi.fn(async () => true),
    renameOpenFile: vi.fn(),
    dropBuffer: vi.fn(),
    confirm: vi.fn(async () => true),
    repoOf: () => null,
    ignoreAdd: vi.fn(async () => {}),
    toastError: vi.fn(),
    toastSuccess: vi.fn(),
    ...over,
  };
  return { explorer: createExplorer(deps), deps, saved };
}

const TREE = {
  "/home/u/my.app": [dir("/home/u/my.app/.github"), dir("/home/u/my.app/Src"), dir("/home/u/my.app/Makefile", false)],
  "/home/u/my.app/Src": [dir("/home/u/my.app/Src/a.ts", false)],
  "/home/u/my.app/.github": [],
};

// A folder listed in pages the test hands over one by one.
function paged() {
  const calls: Array<{ dir: string; page: (entries: DirEntry[], total: number) => void; done: (total: number) => void; fail: (e: string) => void }> = [];
  const readDirPages = vi.fn((d: string, page: (entries: DirEntry[], total: number) => void) =>
    new Promise<number>((done, fail) => calls.push({ dir: d, page, done, fail })));
  return { calls, readDirPages };
}
const files = (folder: string, from: number, to: number) =>
  Array.from({ length: to - from }, (_, i) => dir(`${folder}/f${from + i}`, false));

describe("loading in pages", () => {
  it("shows a first read page by page with its progress, and keeps a listed folder until its new list is whole", async () => {
    const { calls, readDirPages } = paged();
    const { explorer } = setup({}, { readDirPages });
    const opening = explorer.openExplorer("/p");
    const state = () => explorer.store.getState();
    const seen = () => [state().children["/p"]?.length ?? null, state().loading["/p"] ?? null];
    const steps: Array<[() => void, unknown[]]> = [
      [() => {}, [null, null]],
      [() => calls[0]!.page(files("/p", 0, 3), 7), [3, { loaded: 3, total: 7 }]],
      [() => calls[0]!.page(files("/p", 3, 6), 7), [6, { loaded: 6, total: 7 }]],
      [() => calls[0]!.page(files("/p", 6, 7), 7), [7, { loaded: 7, total: 7 }]],
    ];
    for (const [step, want] of steps) {
      step();
      expect(seen()).toEqual(want);
    }
    calls[0]!.done(7);
    await opening;
    expect(seen()).toEqual([7, null]);
    expect(state().children["/p"]!.map((e) => e.name)).toEqual(["f0", "f1", "f2", "f3", "f4", "f5", "f6"]);

    // Read again: the old list stays whole until the last page.
    const again = explorer.loadFolder("/p");
    calls[1]!.page(files("/p", 10, 12), 4);
    expect(seen()).toEqual([7, null]);
    calls[1]!.page(files("/p", 12, 14), 4);
    calls[1]!.done(4);
    await again;
    expect(state().children["/p"]!.map((e) => e.name)).toEqual(["f10", "f11", "f12", "f13"]);
  });

  it("a read that fails between pages leaves the folder unloaded and folded, its progress gone", async () => {
    const { calls, readDirPages } = paged();
    const { explorer } = setup({}, { readDirPages });
    const opening = explorer.openExplorer("/p");
    calls[0]!.done(0);
    await opening;
    explorer.toggleFolder("/p/big");
    calls[1]!.page(files("/p/big", 0, 5), 9);
    expect(explorer.store.getState().loading).toEqual({ "/p/big": { loaded: 5, total: 9 } });
    calls[1]!.fail("No such file or directory");
    await explorer.loadFolder("/p/big");
    const s = explorer.store.getState();
    expect([s.children["/p/big"], s.expanded["/p/big"], s.loading]).toEqual([undefined, undefined, {}]);
  });
});

describe("loading", () => {
  it("restores stored folders with their letter case, dropping the one that vanished", async () => {
    const { explorer, saved } = setup(TREE, {}, ["/home/u/my.app/Src", "/home/u/my.app/gone"]);
    await explorer.openExplorer("/home/u/my.app");
    const s = explorer.store.getState();
    expect(Object.keys(s.children).sort()).toEqual(["/home/u/my.app", "/home/u/my.app/Src"]);
    expect(s.expanded).toEqual({ "/home/u/my.app/Src": true });
    expect(saved.at(-1)).toEqual(["/home/u/my.app/Src"]);
  });

  it("expanding a folder that failed tries again", async () => {
    const tree: Record<string, DirEntry[]> = { "/p": [dir("/p/x")] };
    const { explorer } = setup(tree);
    await explorer.openExplorer("/p");
    explorer.toggleFolder("/p/x");
    await explorer.loadFolder("/p/x");
    expect(explorer.store.getState().expanded).toEqual({});
    tree["/p/x"] = [];
    explorer.toggleFolder("/p/x");
    await explorer.loadFolder("/p/x");
    expect(explorer.store.getState().children["/p/x"]).toEqual([]);
  });

  it("reveal expands the ancestors, selects and loads them", async () => {
    const { explorer } = setup(TREE);
    await explorer.openExplorer("/home/u/my.app");
    await explorer.revealPath("/home/u/my.app/Src/a.ts");
    const s = explorer.store.getState();
    expect(s).toMatchObject({ selected: "/home/u/my.app/Src/a.ts", expanded: { "/home/u/my.app/Src": true }, revealNonce: 2 });
    expect(s.children["/home/u/my.app/Src"]).toHaveLength(1);
  });

  it("refresh reloads the loaded parent and the loaded folder itself, each once", async () => {
    const { explorer, deps } = setup(TREE, {}, ["/home/u/my.app/Src"]);
    await explorer.openExplorer("/home/u/my.app");
    vi.mocked(deps.readDir).mockClear();
    explorer.refreshFolders(["/home/u/my.app/Src/a.ts", "/home/u/my.app/Src/b.ts", "/home/u/my.app/Src", "/elsewhere/x"]);
    expect(vi.mocked(deps.readDir).mock.calls.map((c) => c[0]).sort()).toEqual(["/home/u/my.app", "/home/u/my.app/Src"]);
  });
});

describe("new file target", () => {
  it.each([
    ["nothing selected: the root", null, "/home/u/my.app"],
    ["a folder with a dot in its name", "/home/u/my.app/.github", "/home/u/my.app/.github"],
    ["a file without a dot: its folder", "/home/u/my.app/Makefile", "/home/u/my.app"],
    ["a file in a folder", "/home/u/my.app/Src/a.ts", "/home/u/my.app/Src"],
  ])("%s", async (_name, selected, target) => {
    const { explorer } = setup(TREE, {}, ["/home/u/my.app/Src"]);
    await explorer.openExplorer("/home/u/my.app");
    explorer.selectPath(selected);
    expect(explorer.newFileTarget()).toBe(target);
  });
});

describe("create and rename", () => {
  it.each([
    ["the same name", "a.ts"],
    ["an empty text", "   "],
  ])("renaming to %s sends nothing", async (_name, text) => {
    const { explorer, deps } = setup(TREE);
    explorer.startRename("/home/u/my.app/Src/a.ts");
    await explorer.submitRename(text);
    expect(deps.rename).not.toHaveBeenCalled();
  });

  it("renames beside the old path and moves the open file", async () => {
    const { explorer, deps } = setup(TREE);
    explorer.startRename("/home/u/my.app/Src/a.ts");
    await explorer.submitRename(" b.ts ");
    expect(deps.rename).toHaveBeenCalledWith("/home/u/my.app/Src/a.ts", "/home/u/my.app/Src/b.ts");
    expect(deps.renameOpenFile).toHaveBeenCalledWith("/home/u/my.app/Src/a.ts", "/home/u/my.app/Src/b.ts");
  });

  it("a new file is created, opened and its folder reloaded; a failure only toasts", async () => {
    const { explorer, deps } = setup(TREE);
    explorer.startCreate("/home/u/my.app/Src", "file");
    expect(explorer.store.getState().expanded["/home/u/my.app/Src"]).toBe(true);
    await explorer.submitCreate("n.ts");
    expect(deps.createFile).toHaveBeenCalledWith("/home/u/my.app/Src/n.ts");
    expect(deps.openFile).toHaveBeenCalledWith("/home/u/my.app/Src/n.ts");
    vi.mocked(deps.createDir).mockRejectedValueOnce(new Error("File exists"));
    explorer.startCreate("/home/u/my.app", "folder");
    await explorer.submitCreate("Src");
    expect(deps.toastError).toHaveBeenCalledWith("No se pudo crear", "File exists");
  });
});

describe("a name never climbs out of its folder", () => {
  it.each([
    ["a/../../x.txt", null],
    ["../hermano.txt", null],
    ["..", null],
    [".", null],
    ["a/..", null],
    ["/etc/passwd", "/home/u/my.app/Src/etc/passwd"],
    ["nuevo/../b.ts", "/home/u/my.app/Src/b.ts"],
    ["sub/c.ts", "/home/u/my.app/Src/sub/c.ts"],
    ["..c.ts", "/home/u/my.app/Src/..c.ts"],
  ])("%s", async (name, target) => {
    for (const kind of ["file", "folder"] as const) {
      const { explorer, deps } = setup(TREE);
      explorer.startCreate("/home/u/my.app/Src", kind);
      await explorer.submitCreate(name);
      const made = kind === "file" ? deps.createFile : deps.createDir;
      if (target) expect(made).toHaveBeenCalledWith(target);
      else {
        expect(made).not.toHaveBeenCalled();
        expect(deps.openFile).not.toHaveBeenCalled();
        expect(deps.toastError).toHaveBeenCalledWith("No se pudo crear", nameLeavesFolder(name));
      }
    }
    const { explorer, deps } = setup(TREE);
    explorer.startRename("/home/u/my.app/Src/a.ts");
    await explorer.submitRename(name);
    if (target) expect(deps.rename).toHaveBeenCalledWith("/home/u/my.app/Src/a.ts", target);
    else {
      expect(deps.rename).not.toHaveBeenCalled();
      expect(deps.renameOpenFile).not.toHaveBeenCalled();
      expect(deps.toastError).toHaveBeenCalledWith("No se pudo renombrar", nameLeavesFolder(name));
    }
  });
});

describe("delete", () => {
  it.each([
    ["declined", false, true, false],
    ["kept at the save prompt", true, false, false],
    ["confirmed", true, true, true],
  ])("%s", async (_name, confirmed, closed, trashed) => {
    const { explorer, deps } = setup(TREE, { confirm: vi.fn(async () => confirmed), closeFilesUnder: vi.fn(async () => closed) });
    await explorer.moveToTrash(["/home/u/my.app/Src"]);
    expect(deps.confirm).toHaveBeenCalledWith("¿Mandar Src a la papelera?", TRASH_MESSAGE, "Mandar a la papelera");
    expect(vi.mocked(deps.trash).mock.calls.length > 0).toBe(trashed);
    expect(vi.mocked(deps.dropBuffer).mock.calls.length > 0).toBe(trashed);
  });

  it("names the count for several and toasts a failure", async () => {
    const { explorer, deps } = setup(TREE, { trash: vi.fn(async () => Promise.reject(new Error("no trash"))) });
    await explorer.moveToTrash(["/p/a", "/p/b"]);
    expect(vi.mocked(deps.confirm).mock.calls[0]![0]).toBe("¿Mandar 2 elementos a la papelera?");
    expect(deps.toastError).toHaveBeenCalledWith("No se pudo borrar", "no trash");
  });
});

describe(".gitignore", () => {
  it.each([
    ["a file", "/r/app/src/x.ts", "src/x.ts"],
    ["a folder", "/r/app/Src", "Src/"],
    ["inside node_modules", "/r/app/node_modules/lib/i.js", "node_modules/"],
  ])("%s", async (_name, path, pattern) => {
    const tree = { "/r/app": [dir("/r/app/Src"), dir("/r/app/src"), dir("/r/app/node_modules")], "/r/app/src": [dir("/r/app/src/x.ts", false)] };
    const { explorer, deps } = setup(tree, { repoOf: (p) => (p.startsWith("/r/app/") ? "/r/app" : null) }, ["/r/app/src"]);
    await explorer.openExplorer("/r/app");
    await explorer.addToGitignore(path);
    expect(deps.ignoreAdd).toHaveBeenCalledWith("/r/app", [pattern]);
    expect(deps.toastSuccess).toHaveBeenCalledWith(`${path.split("/").pop()} agregado a .gitignore`);
  });

  it("does nothing outside a repository and toasts a failure", async () => {
    const { explorer, deps } = setup({}, { repoOf: (p) => (p.startsWith("/r/") ? "/r" : null), ignoreAdd: vi.fn(async () => Promise.reject(new Error("read-only"))) });
    await explorer.addToGitignore("/elsewhere/a");
    expect(deps.ignoreAdd).not.toHaveBeenCalled();
    await explorer.addToGitignore("/r/a");
    expect(deps.toastError).toHaveBeenCalledWith("No se pudo actualizar .gitignore", "read-only");
  });
});
