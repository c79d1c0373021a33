// The page's buffers, tabs and active editor, over the program's commands.
import type { EditorView } from "@codemirror/view";
import { createStore } from "zustand/vanilla";

import { isRasterImage } from "../../base/fileIcon";
import { projectKey } from "../../base/projectKey";
import { pathKey, relativePath } from "../../base/path";
import { SETTINGS } from "../../base/storageKeys";
import { loadSetting, saveSetting } from "../../bridge";
import { fsReadFile, fsStat, fsWriteFile, type FileContent } from "../../bridge/fs";
import { gitBlame, gitShowFile } from "../../bridge/git";
import { repoOf, statusEntryOf } from "../git";
import { layoutStore } from "../layout";
import { confirmAction, notify, showDialog } from "../widgets";
import type { BufferApi } from "./bufferStore";
import { createBufferMarks } from "./marks";
import { dropFirstScreen, firstScreenDrawn, setFirstScreen } from "./firstScreen";
import { sendToChat } from "./chatLink";
import { editorCore, loadEditorCore } from "./loadCore";
import { createTabStore } from "./tabStore";

export const EXPLAIN_SELECTION = "Explicame qué hace este código y si ves algún problema.";

// Sends the view's selection (or its file) to the chat; a view exists only once the editor's half is loaded.
export function addToChat(view: EditorView, path: string, prompt?: string): void {
  const core = editorCore();
  if (core) sendToChat(core.selectionContext(view.state, path), prompt);
}

export function openCommitFromBlame(path: string, hash: string): void {
  const repo = repoOf(path);
  if (!repo) {
    notify.warning("El archivo no está en un repo git");
    return;
  }
  tabs.openTab({ kind: "commit", repo, hash });
}

export const outsideHead = (path: string): boolean => {
  const entry = statusEntryOf(path);
  return entry !== null && ((entry.x === "?" && entry.y === "?") || entry.x === "A");
};

const marks = createBufferMarks();
let real: BufferApi | null = null;

// A file tab that comes to the front has its read started at once, before the editor that waits for
// CodeMirror: the buffer's load takes it. A read whose tab left the front before is dropped. A long file's
// first piece gives its first screen, drawn while the rest comes and the editor is built.
const earlyReads = new Map<string, Promise<FileContent>>();

function takeEarlyRead(path: string): Promise<FileContent> | null {
  const key = pathKey(path);
  const read = earlyReads.get(key) ?? null;
  earlyReads.delete(key);
  return read;
}

const nothing = () => {};
// Evaluating CodeMirror holds the page for tens of milliseconds: it waits for the file being read, or for
// the first screen of a long one to be drawn.
let coreGate: Promise<void> | null = null;

export const loadFileEditorCore = () => (coreGate ? coreGate.then(loadEditorCore) : loadEditorCore());

async function realBuffers(): Promise<BufferApi> {
  const core = await loadEditorCore();
  real ??= core.createBufferStore({
    readFile: fsReadFile,
    takeEarlyRead,
    writeFile: fsWriteFile,
    stat: fsStat,
    showError: (title, detail) => notify.error(title, detail),
    confirmOverwrite: (title, message, button) => confirmAction(title, message, button, true),
    extensions: (path, indent) =>
      core.editorExtensions({
        indent,
        extra: core.fileExtras((hash) => openCommitFromBlame(path, hash), [
          { icon: "sparkle", label: "Agregar al chat", hint: "ctrl+l", run: (view) => addToChat(view, buffers.bufferOf(path)?.path ?? path) },
          { icon: "comment-discussion", label: "Explicar", run: (view) => addToChat(view, buffers.bufferOf(path)?.path ?? path, EXPLAIN_SELECTION) },
        ]),
      }),
    languageFor: (path) => core.languageFor(path),
    repoOf,
    outsideHead,
    showHead: (repo, path) => gitShowFile(repo, "HEAD", relativePath(repo, path)),
    blame: (repo, path, contents) => gitBlame(repo, relativePath(repo, path), contents),
    setTimeout: (run, ms) => setTimeout(run, ms),
    store: marks,
  });
  return real;
}

// The page's buffers. Until the first file is opened there are none, so every question has the answer
// of an empty store and CodeMirror is not loaded; opening a file loads it.
export const buffers: BufferApi = {
  store: marks,
  openBuffer: async (path) => (await realBuffers()).openBuffer(path),
  dispatchToBuffer: (path, transaction) => real?.dispatchToBuffer(path, transaction),
  bufferOf: (path) => real?.bufferOf(path) ?? null,
  attachView: (path, view) => real?.attachView(path, view) ?? null,
  detachView: (view) => real?.detachView(view),
  updateFromView: (path, state, changed) => real?.updateFromView(path, state, changed),
  publishCursor: (state) => (real ? real.publishCursor(state) : marks.setState({ cursor: null })),
  saveBuffer: async (path) => (real ? real.saveBuffer(path) : false),
  saveAll: async () => (real ? real.saveAll() : 0),
  reloadBuffer: async (path, options) => real?.reloadBuffer(path, options),
  checkDisk: async (path) => real?.checkDisk(path),
  useDiskVersion: async (path) => real?.useDiskVersion(path),
  keepMine: (path) => real?.keepMine(path),
  dropBuffer: (path) => real?.dropBuffer(path),
  renameBuffer: (from, to) => real?.renameBuffer(from, to),
  isDirty: (path) => real?.isDirty(path) ?? false,
  dirtyPaths: () => real?.dirtyPaths() ?? [],
  bufferText: (path) => real?.bufferText(path) ?? null,
  refreshGitInfo: async (path) => real?.refreshGitInfo(path),
  refreshAllGitInfo: async () => real?.refreshAllGitInfo(),
};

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

tabs.store.subscribe((s) => {
  const shown = new Set<string>();
  for (const group of s.groups) {
    const input = group.tabs.find((t) => t.id === group.activeId)?.input;
    if (input?.kind !== "file" || isRasterImage(input.path)) continue;
    const key = pathKey(input.path);
    shown.add(key);
    if (earlyReads.has(key) || buffers.bufferOf(input.path)) continue;
    const path = input.path;
    const read = fsReadFile(path, (head) => {
      if (!buffers.bufferOf(path)) setFirstScreen(key, head);
    });
    // Whoever takes it reports its failure; one nobody takes fails unheard.
    read.catch(() => {});
    earlyReads.set(key, read);
    coreGate = Promise.race([read.then(nothing, nothing), firstScreenDrawn(key)]);
    void coreGate.then(loadEditorCore);
  }
  for (const key of [...earlyReads.keys()]) {
    if (shown.has(key)) continue;
    earlyReads.delete(key);
    dropFirstScreen(key);
  }
});

buffers.store.subscribe((s, before) => {
  if (s.dirty === before.dirty) return;
  for (const key of Object.keys(s.dirty)) if (!before.dirty[key]) tabs.pinFile(key);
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
