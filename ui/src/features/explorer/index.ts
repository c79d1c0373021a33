// The explorer: the project tree over the program's file commands.
import "./explorer.css";

import { projectKey } from "../../base/projectKey";
import { SETTINGS } from "../../base/storageKeys";
import { loadSetting, saveSetting } from "../../bridge";
import { fsCreateDir, fsCreateFile, fsDelete, fsReadDir, fsReadDirPages, fsRename } from "../../bridge/fs";
import { gitIgnoreAdd } from "../../bridge/git";
import { buffers, tabs } from "../editor";
import { repoOf } from "../git";
import { confirmAction, notify } from "../widgets";
import { createExplorer, isUnderAny } from "./explorerStore";

export { Explorer, FileGlyph, TOUCHED_TITLE, type ExplorerHooks } from "./Explorer";
export { createExplorer, isUnderAny, TRASH_MESSAGE, type ExplorerApi, type ExplorerDeps, type ExplorerState } from "./explorerStore";

export const explorer = createExplorer({
  readDir: fsReadDir,
  readDirPages: fsReadDirPages,
  loadExpanded: (root) => {
    const stored = loadSetting<unknown>(projectKey(root, SETTINGS.explorerExpanded.name), SETTINGS.explorerExpanded.fallback);
    return Array.isArray(stored) ? stored.filter((k): k is string => typeof k === "string") : [];
  },
  saveExpanded: (root, keys) => saveSetting(projectKey(root, SETTINGS.explorerExpanded.name), keys),
  createFile: fsCreateFile,
  createDir: fsCreateDir,
  rename: fsRename,
  trash: fsDelete,
  openFile: (path, options) => void tabs.openFile(path, options),
  closeFilesUnder: (paths) => tabs.closeTabs((t) => t.input.kind === "file" && isUnderAny(paths, t.input.path)),
  renameOpenFile: (from, to) => {
    buffers.renameBuffer(from, to);
    tabs.renameFileTabs(from, to);
  },
  dropBuffer: buffers.dropBuffer,
  confirm: (title, message, label) => confirmAction(title, message, label, true),
  repoOf,
  ignoreAdd: gitIgnoreAdd,
  toastError: (title, detail) => notify.error(title, detail),
  toastSuccess: (title) => notify.success(title),
});
