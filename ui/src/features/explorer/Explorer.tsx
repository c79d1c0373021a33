// The explorer view: the project tree with its header buttons, inline name rows, menu and drag.
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { useStore } from "zustand";

import { fileIcon } from "../../base/fileIcon";
import { LINUX_TEXTS } from "../../base/linuxTexts";
import { baseName, dirName, pathKey, relativePath } from "../../base/path";
import type { DirEntry } from "../../bridge/fs";
import { DECORATION_LETTERS, gitDecoration, gitSeam, isDirtyFolder } from "../git";
import { EmptyState, Icon, IconButton, openContextMenu, type MenuItem } from "../widgets";
import type { ExplorerApi } from "./explorerStore";

import { PATH_DRAG_TYPE } from "../editor/drag";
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

function FileGlyph({ name }: { name: string }) {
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

export function Explorer({ api, hooks }: { api: ExplorerApi; hooks: ExplorerHooks }) {
  const s = useStore(api.store);
  useStore(gitSeam, (g) => g.version);
  const tree = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!s.selected) return;
    const rows = tree.current?.querySelectorAll<HTMLElement>(".tree-row") ?? [];
    const row = [...rows].find((r) => r.dataset.path === s.selected);
    row?.scrollIntoView?.({ block: "nearest" });
  }, [s.revealNonce, s.selected]);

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
        run: () => hooks.addToChat(entry.path, false, `Explicame qué hace ${relativePath(root, entry.path)} y cómo se usa en el proyecto.`),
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

  const rows: ReactNode[] = [];
  const build = (folder: string, depth: number) => {
    if (s.creating && pathKey(s.creating.parent) === pathKey(folder)) {
      rows.push(<NameRow key={`create:${folder}`} depth={depth} isDir={s.creating.kind === "folder"} initial=""
        onSubmit={(t) => void api.submitCreate(t)} onCancel={api.cancelEdit} />);
    }
    for (const entry of s.children[pathKey(folder)] ?? []) {
      const key = pathKey(entry.path);
      if (s.renaming && pathKey(s.renaming) === key) {
        rows.push(<NameRow key={`rename:${key}`} depth={depth} isDir={entry.isDir} initial={entry.name}
          onSubmit={(t) => void api.submitRename(t)} onCancel={api.cancelEdit} />);
      } else {
        const open = !!s.expanded[key];
        const deco = gitDecoration(entry.path);
        const classes = ["tree-row", s.selected && pathKey(s.selected) === key ? "selected" : "", entry.heavy ? "heavy" : "", deco ? `git-${deco}` : ""].filter(Boolean).join(" ");
        rows.push(
          <div key={key} className={classes} data-path={entry.path} title={relativePath(root, entry.path)}
            style={{ paddingLeft: INDENT + depth * STEP }} role="treeitem" aria-expanded={entry.isDir ? open : undefined}
            draggable
            onDragStart={(e) => {
              e.dataTransfer.setData(PATH_DRAG_TYPE, entry.path);
              e.dataTransfer.setData("text/plain", relativePath(root, entry.path));
            }}
            onClick={() => {
              api.selectPath(entry.path);
              if (entry.isDir) api.toggleFolder(entry.path);
              else hooks.openFile(entry.path, { preview: true, focus: false });
            }}
            onDoubleClick={() => {
              if (!entry.isDir) hooks.openFile(entry.path);
            }}
            onContextMenu={(e) => {
              api.selectPath(entry.path);
              openContextMenu(e, menuFor(entry));
            }}>
            {entry.isDir ? <Icon name={open ? "chevron-down" : "chevron-right"} className="tree-twistie" /> : <span className="tree-twistie" />}
            {entry.isDir ? <Icon name={open ? "folder-opened" : "folder"} className="tree-folder-icon" /> : <FileGlyph name={entry.name} />}
            <span className="tree-name">{entry.name}</span>
            {s.touched[key] ? <Icon name="sparkle" className="tree-agent" title={TOUCHED_TITLE} /> : null}
            {entry.isDir ? (isDirtyFolder(entry.path) ? <span className="tree-dot" /> : null)
              : deco ? <span className="tree-deco">{DECORATION_LETTERS[deco]}</span> : null}
          </div>,
        );
        if (entry.isDir && open) build(entry.path, depth + 1);
      }
    }
  };
  build(root, 0);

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
        <span className="explorer-title">{baseName(root)}</span>
        <IconButton icon="new-file" title="Nuevo archivo" onClick={() => {
          const target = api.newFileTarget();
          if (target) api.startCreate(target, "file");
        }} />
        <IconButton icon="new-folder" title="Nueva carpeta" onClick={() => api.startCreate(root, "folder")} />
        <IconButton icon="refresh" title="Refrescar" onClick={() => void api.loadFolder(root)} />
        <IconButton icon="collapse-all" title="Colapsar todo" onClick={api.collapseAll} />
      </div>
      <div className="explorer-tree" role="tree" tabIndex={0} ref={tree} onKeyDown={onKey}>
        {rows}
      </div>
    </div>
  );
}
