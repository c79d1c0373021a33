// The quick-open file list of the project: loaded once, single-flight, and again 1500 ms after the
// last reported change on disk. A failed load keeps the previous list.

import { createStore } from "zustand/vanilla";

import { debounce } from "../../base/debounce";

export const FILE_INDEX_QUIET_MS = 1500;

export interface FileIndexState {
  root: string | null;
  files: string[];
  loading: boolean;
  loadedAt: number;
  stale: boolean;
}

export function createFileIndex(list: (root: string) => Promise<string[]>, now: () => number = Date.now) {
  const store = createStore<FileIndexState>()(() => ({ root: null, files: [], loading: false, loadedAt: 0, stale: true }));
  let inFlight: { root: string; promise: Promise<string[]> } | null = null;

  const ensureFileIndex = (root: string): Promise<string[]> => {
    const s = store.getState();
    if (!s.stale && s.root === root && s.loadedAt > 0) return Promise.resolve(s.files);
    if (inFlight && inFlight.root === root) return inFlight.promise;
    store.setState({ loading: true });
    const promise = (async () => {
      try {
        const files = await list(root);
        store.setState({ root, files, loadedAt: now(), stale: false });
        return files;
      } catch {
        return store.getState().files;
      } finally {
        inFlight = null;
        store.setState({ loading: false });
      }
    })();
    inFlight = { root, promise };
    return promise;
  };

  const reload = debounce((root: string) => void ensureFileIndex(root), FILE_INDEX_QUIET_MS);

  const invalidateFileIndex = (root: string) => {
    store.setState({ stale: true });
    if (store.getState().loadedAt > 0) reload(root);
  };

  return { store, ensureFileIndex, invalidateFileIndex };
}
