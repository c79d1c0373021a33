// One in-memory copy per open text file: its editor state, what disk holds, and the facts saving must
// keep (line break, byte-order mark); saving, reloading after disk changes, and the disk conflict.
import { diff } from "@codemirror/merge";
import { EditorState, Transaction, type Extension, type TransactionSpec } from "@codemirror/state";
import type { EditorView } from "@codemirror/view";
import type { StoreApi } from "zustand/vanilla";

import { normalizePath, pathKey } from "../../base/path";
import { detectIndent, readLineBreaks, shortName, writeLineBreaks, type Eol } from "../../base/textFile";
import type { FileContent, FileStat } from "../../bridge/fs";
import { errorText } from "../../base/errors";
import type { BlameLine } from "../../bridge/git";
import { createBufferGit } from "./bufferGit";
import { clearFlash, flashLines, languageSlot, PLAIN_TEXT, type LanguageChoice } from "./extensions";
import { createBufferMarks, markChanges } from "./marks";

export const BINARY_FILE = "Archivo binario";
export const FLASH_MS = 2600;

export class BinaryFileError extends Error {
  constructor() {
    super(BINARY_FILE);
  }
}

export interface Buffer {
  path: string;
  state: EditorState;
  saved: string;
  eol: Eol;
  bom: boolean;
  /** The modification time of the disk text `saved` holds: a save over a newer disk asks first. */
  mtime: number;
  /** The modification time the disk had when last looked at, to notice each change once. */
  seen: number;
  indent: string;
  language: string;
  view: EditorView | null;
}

export const DISK_CHANGED_TITLE = "El archivo cambió en disco";
export const DISK_CHANGED_BUTTON = "Guardar igual";
export const diskChangedMessage = (name: string) => `${name} cambió en disco desde que lo abriste o guardaste. Si guardás, se pisan esos cambios.`;

export interface BufferMeta {
  eol: Eol;
  bom: boolean;
  indent: string;
  language: string;
}

export interface Cursor {
  line: number;
  column: number;
  selected: number;
  selections: number;
}

export interface BufferState {
  dirty: Record<string, true>;
  conflicts: Record<string, true>;
  meta: Record<string, BufferMeta>;
  cursor: Cursor | null;
}

export interface BufferDeps {
  readFile(path: string): Promise<FileContent>;
  /** A read of the file started before the buffer was asked for (its tab came to the front), for its load. */
  takeEarlyRead?(path: string): Promise<FileContent> | null;
  writeFile(path: string, content: string, bom: boolean): Promise<number>;
  stat(path: string): Promise<FileStat>;
  showError(title: string, detail: string): void;
  /** Asks before a save would overwrite a newer disk version; true to go on. */
  confirmOverwrite(title: string, message: string, button: string): Promise<boolean>;
  extensions(path: string, indent: string): Extension;
  languageFor(path: string): LanguageChoice | null;
  // Git base and blame; answers nothing outside a repository.
  repoOf(path: string): string | null;
  /** True when HEAD holds no copy of the file: untracked, or new in the index. */
  outsideHead(path: string): boolean;
  showHead(repo: string, path: string): Promise<string>;
  blame(repo: string, path: string, contents?: string): Promise<BlameLine[]>;
  setTimeout(run: () => void, ms: number): unknown;
  /** The marks' store, when the page made it before the buffers (they load with the first editor). */
  store?: StoreApi<BufferState>;
}

export function cursorOf(state: EditorState): Cursor {
  const head = state.selection.main.head;
  const line = state.doc.lineAt(head);
  return {
    line: line.number,
    column: head - line.from + 1,
    selected: state.selection.ranges.reduce((n, r) => n + (r.to - r.from), 0),
    selections: state.selection.ranges.length,
  };
}

// The longest line a file may have and still be coloured by its language's parser.
export const COLOURED_LINE_LIMIT = 20_000;

function longestLine(text: string): number {
  let longest = 0;
  for (let start = 0; start <= text.length;) {
    let end = text.indexOf("\n", start);
    if (end < 0) end = text.length;
    longest = Math.max(longest, end - start);
    start = end + 1;
  }
  return longest;
}

async function readContent(path: string, deps: BufferDeps): Promise<FileContent> {
  try {
    return await (deps.takeEarlyRead?.(path) ?? deps.readFile(path));
  } catch (failure) {
    if (errorText(failure) === "binary") throw new BinaryFileError();
    throw failure;
  }
}

function newBuffer(path: string, content: FileContent, choice: LanguageChoice | null, deps: BufferDeps): Buffer {
  const { text, eol } = readLineBreaks(content.content);
  const indent = detectIndent(text);
  return {
    path: normalizePath(path),
    state: EditorState.create({ doc: text, extensions: deps.extensions(path, indent) }),
    saved: text,
    eol,
    bom: content.bom,
    mtime: content.mtime,
    seen: content.mtime,
    indent,
    language: choice?.name ?? PLAIN_TEXT,
    view: null,
  };
}

export function createBufferStore(deps: BufferDeps) {
  const buffers = new Map<string, Buffer>();
  const loading = new Map<string, Promise<Buffer>>();
  const store: StoreApi<BufferState> = deps.store ?? createBufferMarks();

  const marks = markChanges(store);
  const setMark = marks.setMark;
  // A change of length settles it without copying the document: a keystroke in a big file stays cheap.
  const recompute = (b: Buffer) =>
    setMark("dirty", pathKey(b.path), b.state.doc.length !== b.saved.length || b.state.doc.toString() !== b.saved);
  const publishMeta = (b: Buffer) => marks.setMeta(pathKey(b.path), { eol: b.eol, bom: b.bom, indent: b.indent, language: b.language });

  function dispatchToBuffer(path: string, transaction: TransactionSpec): void {
    const b = buffers.get(pathKey(path));
    if (!b) return;
    if (b.view && b.view.state === b.state) {
      b.view.dispatch(transaction); // the view reports back through updateFromView
      return;
    }
    const tr = b.state.update(transaction);
    b.state = tr.state;
    if (tr.docChanged) recompute(b);
  }

  async function load(path: string): Promise<Buffer> {
    const content = await readContent(path, deps);
    const choice = deps.languageFor(path);
    const b = newBuffer(path, content, choice, deps);
    buffers.set(pathKey(path), b);
    publishMeta(b);
    // Parsing a line of megabytes would hold the page for seconds at a time: such a file keeps its
    // language's name but is drawn without colours.
    if (choice && longestLine(b.saved) <= COLOURED_LINE_LIMIT) {
      void choice.load().then((support) => {
        if (buffers.get(pathKey(path)) !== b) return;
        if (support) return dispatchToBuffer(b.path, { effects: languageSlot.reconfigure(support) });
        b.language = PLAIN_TEXT;
        publishMeta(b);
      });
    }
    void refreshGitInfo(path);
    return b;
  }

  function openBuffer(path: string): Promise<Buffer> {
    const key = pathKey(path);
    const existing = buffers.get(key);
    if (existing) return Promise.resolve(existing);
    let pending = loading.get(key);
    if (!pending) {
      pending = load(path).finally(() => loading.delete(key));
      loading.set(key, pending);
    }
    return pending;
  }

  const git = createBufferGit({ deps, store, bufferOf: (path) => buffers.get(pathKey(path)), dispatchToBuffer });
  const { refreshBlame, refreshGitInfo } = git;

  async function saveBuffer(path: string): Promise<boolean> {
    const b = buffers.get(pathKey(path));
    if (!b) return false;
    // A stat that fails, or a folder now standing where the file was, leaves the question to the write, which
    // reports its own error: there is no newer text to weigh against the buffer's.
    const disk = await deps.stat(b.path).catch(() => null);
    if (disk?.exists && !disk.isDir && disk.mtime !== b.mtime) {
      b.seen = disk.mtime;
      if (!(await deps.confirmOverwrite(DISK_CHANGED_TITLE, diskChangedMessage(shortName(b.path)), DISK_CHANGED_BUTTON))) {
        setMark("conflicts", pathKey(b.path), true);
        return false;
      }
    }
    const text = b.state.doc.toString();
    try {
      b.mtime = await deps.writeFile(b.path, writeLineBreaks(text, b.eol), b.bom);
      b.seen = b.mtime;
    } catch (failure) {
      deps.showError(`No se pudo guardar ${shortName(b.path)}`, errorText(failure));
      return false;
    }
    b.saved = text; // edits typed while writing stay unsaved
    recompute(b);
    setMark("conflicts", pathKey(b.path), false);
    void refreshBlame(b.path);
    return true;
  }

  async function reloadBuffer(path: string, options: { force?: boolean; flash?: boolean } = {}): Promise<void> {
    const key = pathKey(path);
    const b = buffers.get(key);
    if (!b) return;
    let content: FileContent;
    try {
      content = await deps.readFile(b.path);
    } catch {
      return;
    }
    if (buffers.get(key) !== b) return;
    const { text: disk, eol } = readLineBreaks(content.content);
    b.eol = eol;
    b.bom = content.bom;
    b.seen = content.mtime;
    publishMeta(b);
    const current = b.state.doc.toString();
    // Unsaved text keeps the time of the text it was made from, so saving it over this disk asks first.
    if (store.getState().dirty[key] && !options.force) {
      if (current === disk) {
        b.saved = current;
        b.mtime = content.mtime;
        recompute(b);
        setMark("conflicts", key, false);
      } else setMark("conflicts", key, true);
      return;
    }
    b.mtime = content.mtime;
    if (current === disk) {
      b.saved = current;
      recompute(b);
      setMark("conflicts", key, false);
      return;
    }
    const changes = diff(current, disk);
    const transaction: TransactionSpec = {
      changes: changes.map((c) => ({ from: c.fromA, to: c.toA, insert: disk.slice(c.fromB, c.toB) })),
      annotations: [Transaction.addToHistory.of(false), Transaction.remote.of(true)],
    };
    if (options.flash) transaction.effects = flashLines.of(changes.map((c) => ({ from: c.fromB, to: c.toB })));
    dispatchToBuffer(b.path, transaction);
    b.saved = b.state.doc.toString();
    recompute(b);
    setMark("conflicts", key, false);
    if (options.flash) deps.setTimeout(() => dispatchToBuffer(b.path, { effects: clearFlash.of(null) }), FLASH_MS);
    void refreshBlame(b.path);
  }

  async function checkDisk(path: string): Promise<void> {
    const b = buffers.get(pathKey(path));
    if (!b) return;
    let stat: FileStat;
    try {
      stat = await deps.stat(b.path);
    } catch {
      return;
    }
    if (!stat.exists) {
      setMark("conflicts", pathKey(b.path), false);
      return;
    }
    if (stat.mtime !== b.seen) await reloadBuffer(b.path, { flash: true });
  }

  function dropBuffer(path: string): void {
    const key = pathKey(path);
    buffers.delete(key);
    marks.forget(key);
  }

  function renameBuffer(from: string, to: string): void {
    const oldKey = pathKey(from);
    const newKey = pathKey(to);
    const b = buffers.get(oldKey);
    if (!b || oldKey === newKey) return;
    buffers.delete(oldKey);
    b.path = normalizePath(to);
    buffers.set(newKey, b);
    marks.move(oldKey, newKey);
  }

  return {
    store,
    openBuffer,
    dispatchToBuffer,
    bufferOf: (path: string) => buffers.get(pathKey(path)) ?? null,
    attachView(path: string, view: EditorView): EditorState | null {
      for (const other of buffers.values()) if (other.view === view) other.view = null;
      const b = buffers.get(pathKey(path));
      if (!b) return null;
      b.view = view;
      return b.state;
    },
    detachView(view: EditorView): void {
      for (const b of buffers.values()) if (b.view === view) b.view = null;
    },
    updateFromView(path: string, state: EditorState, documentChanged: boolean): void {
      const b = buffers.get(pathKey(path));
      if (!b) return;
      b.state = state;
      if (documentChanged) recompute(b);
    },
    publishCursor(state: EditorState | null): void {
      store.setState({ cursor: state ? cursorOf(state) : null });
    },
    saveBuffer,
    async saveAll(): Promise<number> {
      let saved = 0;
      for (const b of [...buffers.values()]) {
        if (store.getState().dirty[pathKey(b.path)] && (await saveBuffer(b.path))) saved++;
      }
      return saved;
    },
    reloadBuffer,
    checkDisk,
    useDiskVersion: (path: string) => reloadBuffer(path, { force: true, flash: true }),
    // Keeping mine is the answer to the question a save would ask about the disk version seen.
    keepMine(path: string): void {
      const b = buffers.get(pathKey(path));
      if (b) b.mtime = b.seen;
      setMark("conflicts", pathKey(path), false);
    },
    dropBuffer,
    renameBuffer,
    isDirty: (path: string) => !!store.getState().dirty[pathKey(path)],
    dirtyPaths: () => [...buffers.values()].filter((b) => store.getState().dirty[pathKey(b.path)]).map((b) => b.path),
    bufferText: (path: string) => buffers.get(pathKey(path))?.state.doc.toString() ?? null,
    refreshGitInfo,
    refreshAllGitInfo: () => Promise.all([...buffers.values()].map((b) => refreshGitInfo(b.path))).then(() => {}),
  };
}

export type BufferApi = ReturnType<typeof createBufferStore>;
