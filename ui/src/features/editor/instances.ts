// The page's buffers, tabs and active editor, over the program's commands.
import type { EditorView } from "@codemirror/view";
import { createStore } from "zustand/vanilla";

import { projectKey } from "../../base/projectKey";
import { relativePath } from "../../base/path";
import { SETTINGS } from "../../base/storageKeys";
import { loadSetting, saveSetting } from "../../bridge";
import { fsReadFile, fsStat, fsWriteFile } from "../../bridge/fs";
import { gitBlame, gitShowFile } from "../../bridge/git";
import { repoOf, statusEntryOf } from "../git";
import { layoutStore } from "../layout";
import { notify, showDialog } from "../widgets";
import { createBufferStore } from "./bufferStore";
import { sendToChat } from "./chatLink";
import { editorExtensions, fileExtras, selectionContext } from "./extensions";
import { languageFor } from "./extensions";
import { createTabStore } from "./tabStore";

export const EXPLAIN_SELECTION = "Explicame qué hace este código y si ves algún problema.";

// Sends the view's selection (or its file) to the chat.
export function addToChat(view: EditorView, path: string, prompt?: string): void {
  sendToChat(selectionContext(view.state, path), prompt);
}

export function openCommitFromBlame(path: string, hash: string): void {
  const repo = repoOf(path);
  if (!repo) {
    notify.warning("El archivo no está en un repo git");
    return;
  }
  tabs.openTab({ kind: "commit", repo, hash });
}

export const isUntracked = (path: string): boolean => {
  const entry = statusEntryOf(path);
  return entry !== null && entry.x === "?" && entry.y === "?";
};

export const buffers = createBufferStore({
  readFile: fsReadFile,
  writeFile: fsWriteFile,
  stat: fsStat,
  showError: (title, detail) => notify.error(title, detail),
  extensions: (path, indent) =>
    editorExtensions({
      indent,
      extra: fileExtras((hash) => openCommitFromBlame(path, hash), [
        { icon: "sparkle", label: "Agregar al chat", hint: "Ctrl+L", run: (view) => addToChat(view, buffers.bufferOf(path)?.path ?? path) },
        { icon: "comment-discussion", label: "Explicar", run: (view) => addToChat(view, buffers.bufferOf(path)?.path ?? path, EXPLAIN_SELECTION) },
      ]),
    }),
  languageFor: (path) => languageFor(path),
  repoOf,
  isUntracked,
  showHead: (repo, path) => gitShowFile(repo, "HEAD", relativePath(repo, path)),
  blame: (repo, path, contents) => gitBlame(repo, relativePath(repo, path), contents),
  setTimeout: (run, ms) => setTimeout(run, ms),
});

export const tabs = createTabStore({
  isDirty: buffers.isDirty,
  saveBuffer: buffers.saveBuffer,
  dropBuffer: buffers.dropBuffer,
  showDialog,
  leaveFocusChat: () => {
    if (layoutStore.getState().focusChat) layoutStore.getState().toggleFocusChat(false);
  },
  load: (root) => loadSetting(projectKey(root, SETTINGS.editors.name), SETTINGS.editors.fallback),
  save: (root, value) => saveSetting(projectKey(root, SETTINGS.editors.name), value),
});

export interface ActiveEditor {
  path: string;
  view: EditorView;
}

// The file editor that last loaded a file or took the focus; the page-wide wrap and blame flags.
export const editorState = createStore<{ active: ActiveEditor | null; wrap: boolean; blame: boolean }>()(() => ({ active: null, wrap: false, blame: true }));

export const setActiveEditor = (active: ActiveEditor | null) => editorState.setState({ active });
export const activeEditor = () => editorState.getState().active;

let saveHandlerSlot: (() => unknown) | null = null;
export const setSaveHandler = (handler: (() => unknown) | null) => {
  saveHandlerSlot = handler;
};
export const saveHandler = () => saveHandlerSlot;
