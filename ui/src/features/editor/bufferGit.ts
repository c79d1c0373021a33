// What git says about an open buffer: its HEAD copy for the gutter and its blame, each asked again when
// the buffer or the repository changes.
import type { TransactionSpec } from "@codemirror/state";
import type { StoreApi } from "zustand/vanilla";

import { pathKey } from "../../base/path";
import { bufferForm, fileForm } from "../../base/textFile";
import type { BlameLine } from "../../bridge/git";
import type { Buffer, BufferDeps, BufferState } from "./bufferStore";
import { GIT_GUTTER_LIMIT, setBlame, setGitBase } from "./extensions";

export interface BufferGitContext {
  deps: BufferDeps;
  store: StoreApi<BufferState>;
  bufferOf(path: string): Buffer | undefined;
  dispatchToBuffer(path: string, transaction: TransactionSpec): void;
}

export function createBufferGit({ deps, store, bufferOf, dispatchToBuffer }: BufferGitContext) {
  // Asking git for a file HEAD lacks, or one gone from the disk (an untracked file just discarded under its
  // open tab), only fails: each such run would count as a git error in the status bar.
  async function inHead(path: string): Promise<boolean> {
    if (deps.outsideHead(path)) return false;
    const disk = await deps.stat(path).catch(() => null);
    return !!disk?.exists && !disk.isDir;
  }

  async function refreshBase(path: string): Promise<void> {
    const b = bufferOf(path);
    const repo = deps.repoOf(path);
    if (!b || !repo) return;
    let base: string | null = null;
    // Past the gutter's limit the document alone leaves it empty: reading and parsing a committed copy
    // of megabytes would only hold the page.
    if (b.state.doc.length <= GIT_GUTTER_LIMIT && (await inHead(path))) {
      try {
        base = bufferForm(await deps.showHead(repo, path));
      } catch {
        base = null;
      }
    }
    if (bufferOf(path) === b) dispatchToBuffer(path, { effects: setGitBase.of(base) });
  }

  async function refreshBlame(path: string): Promise<void> {
    const b = bufferOf(path);
    const repo = deps.repoOf(path);
    if (!b || !repo) return;
    let records: BlameLine[] | null = null;
    if (await inHead(path)) {
      try {
        const dirty = !!store.getState().dirty[pathKey(path)];
        records = await deps.blame(repo, path, dirty ? fileForm(b.state.doc.toString(), b.eol, b.bom) : undefined);
      } catch {
        records = null;
      }
    }
    if (bufferOf(path) === b) dispatchToBuffer(path, { effects: setBlame.of(records) });
  }

  return {
    refreshBlame,
    refreshGitInfo: async (path: string): Promise<void> => {
      await Promise.all([refreshBase(path), refreshBlame(path)]);
    },
  };
}
