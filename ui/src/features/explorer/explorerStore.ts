// The project tree: folders loaded one at a time, the expanded set kept per project, the selection,
// the inline create/rename rows, and the delete flow.
import { createStore, type StoreApi } from "zustand/vanilla";

import { ancestorsBetween, dirName, isInside, normalizePath, pathKey, samePath } from "../../base/path";
import type { DirEntry } from "../../bridge/fs";
import { createExplorerEdits } from "./explorerEdits";

export interface Creating {
  parent: string;
  kind: "file" | "folder";
}

export interface ExplorerState {
  root: string | null;
  children: Record<string, DirEntry[]>;
  expanded: Record<string, true>;
  selected: string | null;
  renaming: string | null;
  creating: Creating | null;
  revealNonce: number;
  // Path keys of the files the agent edited in the active session.
  touched: Record<string, true>;
  // Folders read for the first time, by path key, while their pages arrive: entries so far of all.
  loading: Record<string, { loaded: number; total: number }>;
}

export interface ExplorerDeps {
  readDir(dir: string): Promise<DirEntry[]>;
  // The same in pages as they arrive, with the folder's entry count; answers that count.
  readDirPages?(dir: string, onPage: (entries: DirEntry[], total: number) => void): Promise<number>;
  loadExpanded(root: string): readonly string[];
  saveExpanded(root: string, keys: string[]): void;
  createFile(path: string): Promise<void>;
  createDir(path: string): Promise<void>;
  rename(from: string, to: string): Promise<void>;
  trash(paths: string[]): Promise<void>;
  // Open a file tab (pinned and focused unless the options say otherwise).
  openFile(path: string, options?: { preview?: boolean; focus?: boolean }): void;
  // The closing rule over every file tab at or under the paths; false when the user kept them.
  closeFilesUnder(paths: string[]): Promise<boolean>;
  renameOpenFile(from: string, to: string): void;
  dropBuffer(path: string): void;
  confirm(title: string, message: string, confirmLabel: string): Promise<boolean>;
  repoOf(path: string): string | null;
  ignoreAdd(repo: string, patterns: string[]): Promise<void>;
  toastError(title: string, detail: string): void;
  toastSuccess(title: string): void;
}

export { TRASH_MESSAGE, nameLeavesFolder, targetInside } from "./explorerEdits";

export function createExplorer(deps: ExplorerDeps) {
  const store: StoreApi<ExplorerState> = createStore<ExplorerState>()(() => ({
    root: null, children: {}, expanded: {}, selected: null, renaming: null, creating: null, revealNonce: 0, touched: {}, loading: {},
  }));
  const get = () => store.getState();
  const loads = new Map<string, Promise<void>>();

  const persist = () => {
    const root = get().root;
    if (root) deps.saveExpanded(root, Object.keys(get().expanded));
  };

  // One read at a time per folder; a second request joins it.
  function loadFolder(folder: string): Promise<void> {
    const key = pathKey(folder);
    let pending = loads.get(key);
    if (pending) return pending;
    const normal = (entries: DirEntry[]) => entries.map((e) => ({ ...e, path: normalizePath(e.path) }));
    pending = (async () => {
      try {
        if (!deps.readDirPages) {
          const entries = await deps.readDir(folder);
          store.setState((s) => ({ children: { ...s.children, [key]: normal(entries) } }));
          return;
        }
        // A folder read for the first time shows its entries page by page; a folder read again keeps its
        // list until the new one is whole.
        const fresh = !get().children[key];
        let list: DirEntry[] = [];
        await deps.readDirPages(folder, (entries, total) => {
          list = list.concat(normal(entries));
          if (!fresh) return;
          store.setState((s) => ({ children: { ...s.children, [key]: list }, loading: { ...s.loading, [key]: { loaded: list.length, total } } }));
        });
        store.setState((s) => {
          const loading = { ...s.loading };
          delete loading[key];
          return { children: { ...s.children, [key]: list }, loading };
        });
      } catch {
        store.setState((s) => {
          const children = { ...s.children };
          const expanded = { ...s.expanded };
          const loading = { ...s.loading };
          delete children[key];
          delete expanded[key];
          delete loading[key];
          return { children, expanded, loading };
        });
        persist();
      } finally {
        loads.delete(key);
      }
    })();
    loads.set(key, pending);
    return pending;
  }

  async function openExplorer(root: string): Promise<void> {
    const folder = normalizePath(root);
    const stored = deps.loadExpanded(folder).filter((k) => typeof k === "string");
    const expanded: Record<string, true> = {};
    for (const key of stored) expanded[key] = true;
    store.setState({ root: folder, expanded, children: {} });
    await loadFolder(folder);
    // The key keeps the letter case, so it is the folder's path.
    await Promise.all(stored.map((key) => loadFolder(key)));
  }

  function toggleFolder(folder: string, force?: boolean): void {
    const key = pathKey(folder);
    const on = force ?? !get().expanded[key];
    store.setState((s) => {
      const expanded = { ...s.expanded };
      if (on) expanded[key] = true;
      else delete expanded[key];
      return { expanded };
    });
    persist();
    if (on && !get().children[key]) void loadFolder(folder);
  }

  async function revealPath(path: string): Promise<void> {
    const root = get().root;
    if (!root) return;
    const target = normalizePath(path);
    const folders = ancestorsBetween(root, target);
    store.setState((s) => {
      const expanded = { ...s.expanded };
      for (const f of folders) expanded[pathKey(f)] = true;
      return { expanded, selected: target, revealNonce: s.revealNonce + 1 };
    });
    persist();
    for (const f of [root, ...folders]) if (!get().children[pathKey(f)]) await loadFolder(f);
    store.setState((s) => ({ revealNonce: s.revealNonce + 1 }));
  }

  function refreshFolders(paths: readonly string[]): void {
    const folders = new Map<string, string>();
    const children = get().children;
    for (const raw of paths) {
      const path = normalizePath(raw);
      const parent = dirName(path);
      if (children[pathKey(parent)]) folders.set(pathKey(parent), parent);
      if (children[pathKey(path)]) folders.set(pathKey(path), path);
    }
    for (const folder of folders.values()) void loadFolder(folder);
  }

  function entryOf(path: string): DirEntry | null {
    for (const list of Object.values(get().children)) {
      const found = list.find((e) => samePath(e.path, path));
      if (found) return found;
    }
    return null;
  }

  const cancelEdit = () => store.setState({ renaming: null, creating: null });
  const edits = createExplorerEdits({ store, deps, loadFolder, entryOf, cancelEdit });

  // "Nuevo archivo": into the selected folder, or the selected file's folder; the root otherwise.
  function newFileTarget(): string | null {
    const { root, selected } = get();
    if (!root) return null;
    if (!selected || !isInside(root, selected)) return root;
    const entry = entryOf(selected);
    return entry?.isDir ? selected : dirName(selected);
  }

  return {
    store,
    openExplorer,
    loadFolder,
    toggleFolder,
    collapseAll(): void {
      store.setState({ expanded: {} });
      persist();
    },
    revealPath,
    refreshFolders,
    entryOf,
    selectPath: (path: string | null) => store.setState({ selected: path === null ? null : normalizePath(path) }),
    startRename: (path: string) => store.setState({ renaming: normalizePath(path), creating: null }),
    startCreate(parent: string, kind: "file" | "folder"): void {
      toggleFolder(parent, true);
      store.setState({ creating: { parent: normalizePath(parent), kind }, renaming: null });
    },
    cancelEdit,
    ...edits,
    newFileTarget,
    setTouched(paths: readonly string[]): void {
      const touched: Record<string, true> = {};
      for (const p of paths) touched[pathKey(p)] = true;
      const before = store.getState().touched;
      const keys = Object.keys(touched);
      if (keys.length === Object.keys(before).length && keys.every((k) => before[k])) return;
      store.setState({ touched });
    },
  };
}

export type ExplorerApi = ReturnType<typeof createExplorer>;

// The files a delete closes: at or under one of the paths, by whole segments.
export const isUnderAny = (paths: readonly string[], file: string): boolean => paths.some((p) => samePath(p, file) || isInside(p, file));
