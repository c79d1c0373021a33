// The explorer's edits on disk: the inline create and rename rows' answers, the move to the trash (after
// the closing rule over open files), and a line added to the repository's .gitignore.
import type { StoreApi } from "zustand/vanilla";

import { gitignorePattern } from "../../base/fileIcon";
import { visibleName } from "../../base/fileName";
import { LINUX_TEXTS } from "../../base/linuxTexts";
import { baseName, dirName, isInside, joinPath, relativePath, samePath } from "../../base/path";
import { readablePath } from "../../base/pathText";
import type { DirEntry } from "../../bridge/fs";
import { errorText } from "../../base/errors";
import type { ExplorerDeps, ExplorerState } from "./explorerStore";

export const TRASH_MESSAGE = LINUX_TEXTS.trashMessage;
export const nameLeavesFolder = (name: string) => `"${name}" queda fuera de su carpeta: usá un nombre que no salga de ella con "..".`;

// The entry a typed name makes below `folder`, or null when the name resolves to the folder or outside it.
export function targetInside(folder: string, name: string): string | null {
  const target = joinPath(folder, name);
  return isInside(folder, target) && !samePath(folder, target) ? target : null;
}

// A rename to nothing, or to the name it has (as stored or as shown), changes nothing.
export const unchangedName = (old: string, typed: string) => typed === "" || typed === baseName(old) || typed === readablePath(baseName(old));

export const trashTitle = (paths: readonly string[]) =>
  paths.length === 1 ? `¿Mandar ${visibleName(baseName(paths[0]!))} a la papelera?` : `¿Mandar ${paths.length} elementos a la papelera?`;

export interface ExplorerEditParts {
  store: StoreApi<ExplorerState>;
  deps: ExplorerDeps;
  loadFolder(folder: string): Promise<void>;
  entryOf(path: string): DirEntry | null;
  cancelEdit(): void;
}

export function createExplorerEdits({ store, deps, loadFolder, entryOf, cancelEdit }: ExplorerEditParts) {
  const get = () => store.getState();

  async function submitCreate(name: string): Promise<void> {
    const creating = get().creating;
    cancelEdit();
    const text = name.trim();
    if (!creating || text === "") return;
    const target = targetInside(creating.parent, text);
    if (!target) {
      deps.toastError("No se pudo crear", nameLeavesFolder(text));
      return;
    }
    try {
      if (creating.kind === "folder") await deps.createDir(target);
      else {
        await deps.createFile(target);
        deps.openFile(target);
      }
    } catch (failure) {
      deps.toastError("No se pudo crear", errorText(failure));
      return;
    }
    await loadFolder(creating.parent);
  }

  async function submitRename(name: string): Promise<void> {
    const old = get().renaming;
    cancelEdit();
    const text = name.trim();
    if (!old || unchangedName(old, text)) return;
    const target = targetInside(dirName(old), text);
    if (!target) {
      deps.toastError("No se pudo renombrar", nameLeavesFolder(text));
      return;
    }
    try {
      await deps.rename(old, target);
    } catch (failure) {
      deps.toastError("No se pudo renombrar", errorText(failure));
      return;
    }
    deps.renameOpenFile(old, target);
    await loadFolder(dirName(old));
  }

  async function moveToTrash(paths: string[]): Promise<void> {
    if (paths.length === 0) return;
    if (!(await deps.confirm(trashTitle(paths), TRASH_MESSAGE, "Mandar a la papelera"))) return;
    try {
      // Keeping unsaved text at the save prompt keeps the files too.
      if (!(await deps.closeFilesUnder(paths))) return;
      await deps.trash(paths);
      for (const p of paths) deps.dropBuffer(p);
    } catch (failure) {
      deps.toastError("No se pudo borrar", errorText(failure));
    }
  }

  async function addToGitignore(path: string): Promise<void> {
    const repo = deps.repoOf(path);
    if (!repo) return;
    const entry = entryOf(path);
    const pattern = gitignorePattern(relativePath(repo, path), entry?.isDir ?? false);
    try {
      await deps.ignoreAdd(repo, [pattern]);
      deps.toastSuccess(`${baseName(path)} agregado a .gitignore`);
    } catch (failure) {
      deps.toastError("No se pudo actualizar .gitignore", errorText(failure));
    }
  }

  return { submitCreate, submitRename, moveToTrash, addToGitignore };
}
