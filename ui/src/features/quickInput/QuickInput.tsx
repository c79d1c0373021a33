// The overlay at the top of the window: file finder, command palette, line jump, session finder, and
// the host of quick picks and prompts.

import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useStore } from "zustand";

import { fileIcon } from "../../base/fileIcon";
import { highlightSegments } from "../../base/fuzzy";
import { FileName, Icon, Kbd, Spinner } from "../widgets";
import { useFileSearch } from "./fileSearch";
import { commandRows, FILE_CAP, fileRows, helpRows, lineRows, matchedFileRows, modeOf, pickRows, placeholderOf, sessionRows, type Row } from "./modes";
import type { QuickInputApi } from "./quickInputStore";
import type { FileIndexState } from "./fileIndex";
import type { StoreApi } from "zustand/vanilla";
import type { WorkbenchCommand } from "../commands";

export interface QuickInputSources {
  root: () => string | null;
  visibleCommands: () => WorkbenchCommand[];
  recentCommands: () => string[];
  runCommand: (id: string) => void;
  subscribeCommands: (listener: () => void) => () => void;
  activeEditor: () => { lineCount: number; goToPosition(line: number, column: number): void } | null;
  openTabPaths: () => string[];
  sessions: () => Array<{ id: string; title: string; updated: number }>;
  selectSession: (id: string) => void;
  openFile: (path: string, beside: boolean) => void;
}

function Highlighted({ text, hits }: { text: string; hits?: number[] }) {
  if (!hits?.length) return <>{text}</>;
  return (
    <>
      {highlightSegments(text, hits).map((s, i) => (s.hit ? <mark key={i} className="fuzzy-hit">{s.text}</mark> : <span key={i}>{s.text}</span>))}
    </>
  );
}

// A file row's icon is its file's, by the real extension, as the explorer draws it.
function RowIcon({ row }: { row: Row }) {
  const icon = row.fileIcon ? fileIcon(row.fileIcon) : null;
  const color = icon?.color ?? row.iconColor;
  return (
    <span className="quick-row-icon" style={color ? { color } : undefined}>
      <Icon name={icon?.icon ?? row.icon ?? "circle-small"} />
    </span>
  );
}

export function QuickInput({ api, index, sources }: { api: QuickInputApi; index: StoreApi<FileIndexState>; sources: QuickInputSources }) {
  const { open, value, request, opening } = useStore(api.store);
  const files = useStore(index, (s) => s.files);
  const loading = useStore(index, (s) => s.loading);
  const [commandsVersion, setCommandsVersion] = useState(0);
  useEffect(() => sources.subscribeCommands(() => setCommandsVersion((v) => v + 1)), [sources]);
  const [selected, setSelected] = useState(0);
  const field = useRef<HTMLInputElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);

  const { mode, query } = modeOf(value, request?.kind ?? null);
  const searching = open && mode === "files" && query.trim() !== "" && sources.root() !== null;
  const search = useFileSearch(files, query, searching, FILE_CAP);
  const rows: Row[] = useMemo(() => {
    if (!open) return [];
    switch (mode) {
      case "help": return helpRows();
      case "commands": return commandRows(query, sources.visibleCommands(), sources.recentCommands());
      case "line": return lineRows(query, sources.activeEditor());
      case "sessions": return sessionRows(query, sources.sessions());
      case "files": {
        if (!sources.root()) return [];
        // The list follows the typing: the last finished matches until the current ones are in.
        if (searching) return search.shown ? matchedFileRows(search.shown.texts, search.shown.matches) : [];
        const root = sources.root()!;
        const open = sources.openTabPaths().map((p) => (p.startsWith(`${root}/`) ? p.slice(root.length + 1) : p));
        return fileRows(query, open, files);
      }
      case "pick": return request?.kind === "pick" ? pickRows(request.items, query, !!request.options.favorites) : [];
      default: return [];
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, mode, query, request, files, sources, commandsVersion, searching, search.shown]);

  useEffect(() => setSelected(0), [value, opening]);
  useLayoutEffect(() => {
    if (!open) return;
    const input = field.current;
    if (!input) return;
    input.focus();
    if (request) input.select();
    else input.setSelectionRange(input.value.length, input.value.length);
    // only at an opening
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, opening]);
  useEffect(() => {
    list.current?.querySelector(".quick-row.selected")?.scrollIntoView?.({ block: "nearest" });
  }, [selected]);
  useEffect(() => {
    if (!open) return;
    const press = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) api.hideQuickInput();
    };
    window.addEventListener("mousedown", press, true);
    return () => window.removeEventListener("mousedown", press, true);
  }, [open, api]);

  if (!open) return null;

  const validation = request?.kind === "input" ? (request.options.validate?.(value) ?? null) : null;

  const accept = (row: Row | undefined, beside: boolean) => {
    if (!row) return;
    const a = row.action;
    switch (a.kind) {
      case "help": api.setValue(a.prefix); field.current?.focus(); return;
      case "command": api.hideQuickInput(); sources.runCommand(a.id); return;
      case "line": api.hideQuickInput(); sources.activeEditor()?.goToPosition(a.line, a.column); return;
      case "file": api.hideQuickInput(); sources.openFile(a.path, beside); return;
      case "session": api.hideQuickInput(); sources.selectSession(a.id); return;
      case "pick": api.settle(a.item); return;
      case "close": api.hideQuickInput(); return;
      case "none": return;
    }
  };

  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    const last = Math.max(0, rows.length - 1);
    const move = (by: number) => setSelected((s) => Math.min(last, Math.max(0, s + by)));
    switch (event.key) {
      case "Escape": api.hideQuickInput(); break;
      case "ArrowDown": move(1); break;
      case "ArrowUp": move(-1); break;
      case "PageDown": move(10); break;
      case "PageUp": move(-10); break;
      case "Enter":
        if (request?.kind === "input") {
          if (!validation) api.settle(value);
        } else if (searching && !search.current) {
          // Enter typed before the list caught up takes the typed query's own first match.
          const now = search.finish();
          accept(matchedFileRows(now.texts, now.matches)[0], event.ctrlKey || event.altKey);
        } else accept(rows[selected], event.ctrlKey || event.altKey);
        break;
      default: return;
    }
    event.preventDefault();
    event.stopPropagation();
  };

  const icon = mode === "commands" ? "chevron-right" : request?.kind === "input" ? "edit" : "search";
  const empty = mode === "files" && loading ? "Indexando archivos…" : "Sin resultados";
  const title = request?.options.title;
  return (
    <div className="quick-input-backdrop">
      <div ref={box} className="quick-input" role="dialog" aria-label={title ?? "Entrada rápida"}>
        {title ? <div className="quick-title">{title}</div> : null}
        <div className="quick-field">
          <Icon name={icon} />
          <input ref={field} value={value} spellCheck={false} placeholder={placeholderOf(mode, request?.options.placeholder)}
            onChange={(e) => api.setValue(e.target.value)} onKeyDown={onKey} aria-label="Entrada rápida" />
          {mode === "files" && loading ? <Spinner size={12} /> : null}
        </div>
        {request?.kind === "input" ? (
          <div className={`quick-message${validation ? " error" : ""}`}>
            {validation ?? request.options.prompt ?? "Enter para confirmar · Esc para cancelar"}
          </div>
        ) : (
          <div ref={list} className="quick-list" role="listbox">
            {rows.length === 0 ? <div className="quick-empty">{empty}</div> : null}
            {rows.map((row, i) => (
              <div key={row.key}>
                {row.separator ? <div className="quick-separator">{row.group}</div> : null}
                <div role="option" aria-selected={i === selected} className={`quick-row${i === selected ? " selected" : ""}`}
                  onMouseMove={() => setSelected(i)} onMouseDown={(e) => e.preventDefault()}
                  onClick={(e) => accept(row, e.ctrlKey || e.altKey)}>
                  <RowIcon row={row} />
                  <span className="quick-row-label">
                    {row.fileIcon ? <FileName text={row.label} hits={row.labelHits} /> : <Highlighted text={row.label} hits={row.labelHits} />}
                  </span>
                  {row.description ? (
                    <span className="quick-row-description">
                      {row.fileIcon ? <FileName text={row.description} hits={row.descriptionHits} /> : <Highlighted text={row.description} hits={row.descriptionHits} />}
                    </span>
                  ) : null}
                  {row.detail ? <span className="quick-row-detail">{row.detail}</span> : null}
                  {i === 0 && row.group && !row.separator ? <span className="quick-row-group">{row.group}</span> : null}
                  {row.keys ? <Kbd keys={row.keys} /> : null}
                  {row.star ? (
                    <button type="button" className={`quick-star${row.star.on ? " on" : ""}`}
                      title={row.star.on ? "Quitar de favoritos" : "Marcar como favorito"}
                      onClick={(e) => { e.stopPropagation(); row.star!.toggle(); }}>
                      <Icon name={row.star.on ? "star-full" : "star-empty"} />
                    </button>
                  ) : null}
                </div>
              </div>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
