// The explorer view: the project tree with its header buttons, inline name rows, menu and drag.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { useStore } from "zustand";

import { fileIcon } from "../../base/fileIcon";
import { formatInteger } from "../../base/format";
import { visibleName } from "../../base/fileName";
import { readablePath } from "../../base/pathText";
import { LINUX_TEXTS } from "../../base/linuxTexts";
import { baseName, dirName, pathKey, relativePath } from "../../base/path";
import type { DirEntry } from "../../bridge/fs";
import { DECORATION_LETTERS, gitDecoration, gitSeam, isDirtyFolder } from "../git";
import { EmptyState, FileName, Icon, IconButton, openContextMenu, scrollRowIntoView, Spinner, useRowWindow, type MenuItem } from "../widgets";
import type { ExplorerApi, ExplorerState } from "./explorerStore";

import { PATH_DRAG_TYPE } from "../editor";
export const TOUCHED_TITLE = "Lo tocó el agente en esta sesión";

export interface ExplorerHooks {
  openFile(path: string, options?: { preview?: boolean; focus?: boolean }): void;
  openBeside(path: string): void;
  openFolder(): void;
  addToChat(path: string, isDir: boolean, prompt?: string): void;
  newTerminal(folder: string): void;
  revealInFolder(path: string): void;
  copyText(text: string): void;
}

const INDENT = 8;
const STEP = 12;

export function FileGlyph({ name }: { name: string }) {
  const icon = fileIcon(name);
  return <i className={`codicon codicon-${icon.icon} file-icon`} style={{ color: icon.color }} aria-hidden="true" />;
}

// Selects the name up to its last "." unless that dot starts the name.
function selectStem(input: HTMLInputElement): void {
  const dot = input.value.lastIndexOf(".");
  input.focus();
  input.setSelectionRange(0, dot > 0 ? dot : input.value.length);
}

function NameRow({ depth, isDir, initial, onSubmit, onCancel }: { depth: number; isDir: boolean; initial: string; onSubmit(text: string): void; onCancel(): void }) {
  const input = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  const [typed, setTyped] = useState(initial);
  useEffect(() => {
    if (input.current) selectStem(input.current);
  }, []);
  const finish = (submit: boolean) => {
    if (done.current) return;
    done.current = true;
    if (submit) onSubmit(input.current?.value ?? "");
    else onCancel();
  };
  return (
    <div className="tree-row editing" style={{ paddingLeft: INDENT + depth * STEP }}>
      {isDir ? <Icon name="folder" className="tree-folder-icon" /> : <FileGlyph name={typed || "archivo"} />}
      <input ref={input} className="tree-input" defaultValue={initial} spellCheck={false}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === "Enter") finish(true);
          else if (e.key === "Escape") finish(false);
        }}
        onChange={(e) => setTyped(e.currentTarget.value)}
        onBlur={() => finish(true)} />
    </div>
  );
}

// One row of the tree as drawn: an entry, or the name field of an entry being created or renamed.
interface Line {
  kind: "entry" | "create" | "rename" | "loading";
  entry?: DirEntry;
  folder?: string;
  depth: number;
}

// An entry's line, made once: a folder of 100,000 files is laid out again on every change of the tree,
// and fresh lines each time would keep the collector busy.
const entryLines = new WeakMap<DirEntry, Line>();
function entryLine(entry: DirEntry, depth: number): Line {
  let line = entryLines.get(entry);
  if (!line || line.depth !== depth) {
    line = { kind: "entry", entry, depth };
    entryLines.set(entry, line);
  }
  return line;
}

// Runs on every change of the tree, over every listed entry: a file's path key is worked out only when
// a rename needs it.
function flatten(root: string, s: ExplorerState): Line[] {
  const lines: Line[] = [];
  const creatingKey = s.creating ? pathKey(s.creating.parent) : null;
  const renamingKey = s.renaming !== null ? pathKey(s.renaming) : null;
  const walk = (folder: string, folderKey: string, depth: number) => {
    if (creatingKey === folderKey) lines.push({ kind: "create", folder, depth });
    for (const entry of s.children[folderKey] ?? []) {
      const key = entry.isDir || renamingKey !== null ? pathKey(entry.path) : "";
      const renaming = renamingKey !== null && renamingKey === key;
      lines.push(renaming ? { kind: "rename", entry, depth } : entryLine(entry, depth));
      if (!renaming && entry.isDir && s.expanded[key]) walk(entry.path, key, depth + 1);
    }
    if (s.loading[folderKey]) lines.push({ kind: "loading", folder: folderKey, depth });
  };
  walk(root, pathKey(root), 0);
  return lines;
}

export const loadingText = (loaded: number, total: number) => `Cargando ${formatInteger(loaded)} de ${formatInteger(total)} entradas…`;

const ROW_HEIGHT = 22;

export function Explorer({ api, hooks }: { api: ExplorerApi; hooks: ExplorerHooks }) {
  const s = useStore(api.store);
  useStore(gitSeam, (g) => g.version);
  const tree = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const lines = useMemo(() => (s.root ? flatten(s.root, s) : []),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [s.root, s.children, s.expanded, s.creating, s.renaming, s.loading]);

  // Only the rows in view (and a few around them) are drawn.
  const { first, last } = useRowWindow(tree, body, lines.length, ROW_HEIGHT);

  // The selected row is brought into view, drawn or not; a row still being loaded once it is listed.
  const reveal = useRef<string | null>(null);
  useEffect(() => {
    reveal.current = s.selected;
  }, [s.revealNonce, s.selected]);
  useEffect(() => {
    const el = tree.current;
    const wanted = reveal.current;
    if (!wanted || !el || !body.current) return;
    const wantedKey = pathKey(wanted);
    const at = lines.findIndex((l) => l.entry !== undefined && pathKey(l.entry.path) === wantedKey);
    if (at < 0) return;
    reveal.current = null;
    scrollRowIntoView(el, body.current, at, ROW_HEIGHT);
  }, [lines, s.revealNonce, s.selected]);

  if (!s.root) {
    return <EmptyState icon="folder-opened" title="No hay carpeta abierta"
      action={<button type="button" className="primary" onClick={hooks.openFolder}>Abrir carpeta</button>} />;
  }
  const root = s.root;

  const menuFor = (entry: DirEntry): MenuItem[] => {
    const folder = entry.isDir ? entry.path : dirName(entry.path);
    const items: MenuItem[] = [];
    if (!entry.isDir) {
      items.push(
        { label: "Abrir", icon: "go-to-file", run: () => hooks.openFile(entry.path) },
        { label: "Abrir a la derecha", icon: "split-horizontal", run: () => hooks.openBeside(entry.path) },
        { separator: true },
      );
    }
    items.push(
      { label: "Nuevo archivo…", icon: "new-file", run: () => api.startCreate(folder, "file") },
      { label: "Nueva carpeta…", icon: "new-folder", run: () => api.startCreate(folder, "folder") },
      { separator: true },
      { label: entry.isDir ? "Agregar carpeta al chat" : "Agregar al chat", icon: "sparkle", run: () => hooks.addToChat(entry.path, entry.isDir) },
    );
    if (!entry.isDir) {
      items.push({
        label: "Pedirle al agente que lo explique", icon: "comment-discussion",
        run: () => hooks.addToChat(entry.path, false, `Explicame qué hace ${readablePath(relativePath(root, entry.path))} y cómo se usa en el proyecto.`),
      });
    }
    items.push(
      { separator: true },
      { label: "Abrir terminal acá", icon: "terminal", run: () => hooks.newTerminal(folder) },
      { label: LINUX_TEXTS.revealInFileManager, icon: "folder-opened", run: () => hooks.revealInFolder(entry.path) },
      { label: "Copiar ruta", icon: "copy", run: () => hooks.copyText(entry.path) },
      { label: "Copiar ruta relativa", run: () => hooks.copyText(relativePath(root, entry.path)) },
      { separator: true },
      { label: "Renombrar…", icon: "edit", keys: "f2", run: () => api.startRename(entry.path) },
      { label: "Agregar a .gitignore", icon: "circle-slash", run: () => void api.addToGitignore(entry.path) },
      { label: "Mandar a la papelera", icon: "trash", keys: "delete", danger: true, run: () => void api.moveToTrash([entry.path]) },
    );
    return items;
  };

  const drawRow = (line: Line): ReactNode => {
    const { entry, depth } = line;
    if (line.kind === "loading") {
      const progress = s.loading[line.folder!];
      return (
        <div key={`loading:${line.folder}`} className="tree-row tree-loading" style={{ paddingLeft: INDENT + depth * STEP }} role="progressbar"
          aria-valuenow={progress?.loaded} aria-valuemax={progress?.total}>
          <Spinner size={12} />
          <span className="tree-name">{progress ? loadingText(progress.loaded, progress.total) : null}</span>
        </div>
      );
    }
    if (line.kind === "create") {
      return <NameRow key={`create:${line.folder}`} depth={depth} isDir={s.creating?.kind === "folder"} initial=""
        onSubmit={(t) => void api.submitCreate(t)} onCancel={api.cancelEdit} />;
    }
    const key = pathKey(entry!.path);
    if (line.kind === "rename") {
      // The name as shown: bytes that are not UTF-8 can't be typed, so a changed name holds what is typed.
      return <NameRow key={`rename:${key}`} depth={depth} isDir={entry!.isDir} initial={readablePath(entry!.name)}
        onSubmit={(t) => void api.submitRename(t)} onCancel={api.cancelEdit} />;
    }
    const e = entry!;
    const open = !!s.expanded[key];
    const deco = gitDecoration(e.path);
    const classes = ["tree-row", s.selected && pathKey(s.selected) === key ? "selected" : "", e.heavy ? "heavy" : "", deco ? `git-${deco}` : ""].filter(Boolean).join(" ");
    return (
      <div key={key} className={classes} data-path={e.path} title={visibleName(relativePath(root, e.path))}
        style={{ paddingLeft: INDENT + depth * STEP }} role="treeitem" aria-expanded={e.isDir ? open : undefined}
        draggable
        onDragStart={(ev) => {
          ev.dataTransfer.setData(PATH_DRAG_TYPE, e.path);
          ev.dataTransfer.setData("text/plain", readablePath(relativePath(root, e.path)));
        }}
        onClick={() => {
          api.selectPath(e.path);
          if (e.isDir) api.toggleFolder(e.path);
          else hooks.openFile(e.path, { preview: true, focus: false });
        }}
        onDoubleClick={() => {
          if (!e.isDir) hooks.openFile(e.path);
        }}
        onContextMenu={(ev) => {
          api.selectPath(e.path);
          openContextMenu(ev, menuFor(e));
        }}>
        {e.isDir ? <Icon name={open ? "chevron-down" : "chevron-right"} className="tree-twistie" /> : <span className="tree-twistie" />}
        {e.isDir ? <Icon name={open ? "folder-opened" : "folder"} className="tree-folder-icon" /> : <FileGlyph name={e.name} />}
        <span className="tree-name"><FileName text={e.name} /></span>
        {s.touched[key] ? <Icon name="sparkle" className="tree-agent" title={TOUCHED_TITLE} /> : null}
        {e.isDir ? (isDirtyFolder(e.path) ? <span className="tree-dot" /> : null)
          : deco ? <span className="tree-deco">{DECORATION_LETTERS[deco]}</span> : null}
      </div>
    );
  };

  // A name being typed is drawn even out of view.
  const editing = lines.findIndex((l) => l.kind === "create" || l.kind === "rename");
  const rows: ReactNode[] = [];
  if (editing >= 0 && editing < first) rows.push(drawRow(lines[editing]!));
  for (let i = first; i < last; i++) rows.push(drawRow(lines[i]!));
  if (editing >= last) rows.push(drawRow(lines[editing]!));

  const onKey = (e: KeyboardEvent) => {
    const selected = s.selected;
    if (!selected) return;
    if (e.key === "F2") api.startRename(selected);
    else if (e.key === "Delete") void api.moveToTrash([selected]);
    else if (e.key === "Enter") {
      const entry = api.entryOf(selected);
      if (!entry) return;
      if (entry.isDir) api.toggleFolder(entry.path);
      else hooks.openFile(entry.path);
    } else return;
    e.preventDefault();
  };

  return (
    <div className="explorer">
      <div className="explorer-header">
        <span className="explorer-title"><FileName text={baseName(root)} /></span>
        <IconButton icon="new-file" title="Nuevo archivo" onClick={() => {
          const target = api.newFileTarget();
          if (target) api.startCreate(target, "file");
        }} />
        <IconButton icon="new-folder" title="Nueva carpeta" onClick={() => api.startCreate(root, "folder")} />
        <IconButton icon="refresh" title="Refrescar" onClick={() => void api.loadFolder(root)} />
        <IconButton icon="collapse-all" title="Colapsar todo" onClick={api.collapseAll} />
      </div>
      <div className="explorer-tree" role="tree" tabIndex={0} ref={tree} onKeyDown={onKey}>
        <div className="explorer-rows" ref={body} style={{ height: lines.length * ROW_HEIGHT }}>
          <div style={{ transform: `translateY(${(editing >= 0 && editing < first ? first - 1 : first) * ROW_HEIGHT}px)` }}>{rows}</div>
        </div>
      </div>
    </div>
  );
}
