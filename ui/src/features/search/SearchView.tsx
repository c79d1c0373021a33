// The side bar's search view: the form, the summary line and the results by file.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { useStore } from "zustand";

import { visibleName } from "../../base/fileName";
import { baseName, dirName } from "../../base/path";
import type { SearchFile, SearchMatch } from "../../bridge/search";
import { FileGlyph } from "../explorer";
import { FileName, Icon, IconButton, scrollRowIntoView, Spinner, useRowWindow } from "../widgets";
import { canReplace, limitText, summaryText, type SearchApi, type SearchForm } from "./searchStore";

export interface SearchViewProps {
  api: SearchApi;
  openMatch(file: SearchFile, match: SearchMatch): void;
}

type Flag = "caseSensitive" | "wholeWord" | "regex";
const TOGGLES: ReadonlyArray<[Flag, string, string]> = [
  ["caseSensitive", "Distinguir mayúsculas", "case-sensitive"],
  ["wholeWord", "Palabra completa", "whole-word"],
  ["regex", "Expresión regular", "regex"],
];

// The line split at the match ranges; with a replacement, each match struck through and followed by it.
function MatchText({ match, replacement }: { match: SearchMatch; replacement: string | null }) {
  const parts: ReactNode[] = [];
  let at = 0;
  match.ranges.forEach(([start = 0, end = 0], i) => {
    if (start > at) parts.push(match.text.slice(at, start));
    const found = match.text.slice(start, end);
    if (replacement === null) parts.push(<mark key={i}>{found}</mark>);
    else {
      parts.push(<del key={`d${i}`} className="replaced">{found}</del>);
      parts.push(<ins key={`i${i}`}>{replacement}</ins>);
    }
    at = Math.max(at, end);
  });
  if (at < match.text.length) parts.push(match.text.slice(at));
  return <span className="search-match-text">{parts}</span>;
}

// One drawn line of the results: a file's head or one of its matches.
type Row = { kind: "file"; file: SearchFile } | { kind: "match"; file: SearchFile; match: SearchMatch; head: number };

function rowsOf(files: readonly SearchFile[], collapsed: Record<string, true>): Row[] {
  const rows: Row[] = [];
  for (const file of files) {
    const head = rows.length;
    rows.push({ kind: "file", file });
    if (!collapsed[file.path]) for (const match of file.matches) rows.push({ kind: "match", file, match, head });
  }
  return rows;
}

const ROW_HEIGHT = 22;

// Only the rows in view are in the page, so the list takes the focus and moves a cursor over its rows.
function Results({ files, collapsed, replacement, note, api, openMatch }: {
  files: readonly SearchFile[]; collapsed: Record<string, true>; replacement: string | null; note: string | null;
  api: SearchApi; openMatch: SearchViewProps["openMatch"];
}) {
  const list = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const [cursor, setCursor] = useState(-1);
  const rows = useMemo(() => rowsOf(files, collapsed), [files, collapsed]);
  const at = Math.min(cursor, rows.length - 1);
  const { first, last } = useRowWindow(list, body, rows.length, ROW_HEIGHT);

  const moveTo = (index: number) => {
    const next = Math.max(0, Math.min(rows.length - 1, index));
    setCursor(next);
    if (list.current && body.current) scrollRowIntoView(list.current, body.current, next, ROW_HEIGHT);
  };
  const act = (row: Row) => (row.kind === "file" ? api.toggleCollapsed(row.file.path) : openMatch(row.file, row.match));

  const onKey = (e: KeyboardEvent) => {
    const row = at >= 0 ? rows[at] : undefined;
    // Before layout (or where nothing is laid out), a page of the window's height.
    const page = Math.max(1, Math.floor((list.current?.clientHeight || window.innerHeight) / ROW_HEIGHT) - 1);
    if (e.key === "ArrowDown") moveTo(at + 1);
    else if (e.key === "ArrowUp") moveTo(at < 0 ? 0 : at - 1);
    else if (e.key === "PageDown") moveTo(at + page);
    else if (e.key === "PageUp") moveTo(at - page);
    else if (e.key === "Home") moveTo(0);
    else if (e.key === "End") moveTo(rows.length - 1);
    else if (e.key === "Enter" || (e.key === " " && row?.kind === "file")) {
      if (row) act(row);
    } else if (e.key === "ArrowLeft" && row) {
      if (row.kind === "match") moveTo(row.head);
      else if (!collapsed[row.file.path]) api.toggleCollapsed(row.file.path);
    } else if (e.key === "ArrowRight" && row?.kind === "file" && collapsed[row.file.path]) api.toggleCollapsed(row.file.path);
    else return;
    e.preventDefault();
  };

  // The drawn rows stay grouped by file, the head (when in view) first.
  const drawn: ReactNode[] = [];
  let group: ReactNode[] = [];
  const close = (file: SearchFile | undefined) => {
    if (file && group.length > 0) drawn.push(<div key={file.path} className="search-file" data-file={file.path}>{group}</div>);
    group = [];
  };
  for (let i = first; i < last; i++) {
    const row = rows[i]!;
    if (i > first && rows[i - 1]!.file !== row.file) close(rows[i - 1]!.file);
    const current = i === at ? " current" : "";
    const press = () => {
      setCursor(i);
      act(row);
    };
    if (row.kind === "file") {
      const { file } = row;
      const shut = collapsed[file.path] === true;
      const folder = file.path.includes("/") ? dirName(file.path) : "";
      group.push(
        <div key="head" className={`search-file-head${current}`} role="treeitem" aria-expanded={!shut} aria-selected={i === at}
          title={visibleName(file.path)} onClick={press}>
          <Icon name={shut ? "chevron-right" : "chevron-down"} />
          <FileGlyph name={file.path} />
          <span className="search-file-name"><FileName text={baseName(file.path)} /></span>
          {folder ? <span className="search-file-folder"><FileName text={folder} /></span> : null}
          <span className="search-file-count">{file.matches.length}</span>
        </div>,
      );
    } else {
      const { match } = row;
      group.push(
        <div key={match.line} className={`search-match${current}`} role="treeitem" aria-selected={i === at}
          title={`Línea ${match.line}`} onClick={press}>
          <span className="search-match-line">{match.line}</span>
          <MatchText match={match} replacement={replacement} />
        </div>,
      );
    }
  }
  close(rows[last - 1]?.file);
  return (
    <div className="search-results" role="tree" tabIndex={0} ref={list} onKeyDown={onKey}>
      <div className="search-rows" ref={body} style={{ height: rows.length * ROW_HEIGHT }}>
        <div style={{ transform: `translateY(${first * ROW_HEIGHT}px)` }}>{drawn}</div>
      </div>
      {note ? <div className="search-limit">{note}</div> : null}
    </div>
  );
}

export function SearchView({ api, openMatch }: SearchViewProps) {
  const s = useStore(api.store);
  const queryField = useRef<HTMLTextAreaElement>(null);

  useEffect(() => api.openView(), [api]);
  useEffect(() => {
    const field = queryField.current;
    if (!field) return;
    field.focus();
    field.select();
  }, [s.focusNonce]);

  const set = (change: Partial<SearchForm>) => api.set(change);
  const replacement = s.showReplace && s.replace !== "" ? s.replace : null;
  const result = s.shown?.result ?? null;
  const note = result?.truncated && s.shown ? limitText(s.shown.request.maxResults) : null;
  return (
    <div className="view search-view">
      <div className="view-header">
        <span className="view-title">Buscar</span>
        <IconButton icon="collapse-all" title="Colapsar resultados" onClick={() => api.collapseAll()} />
        <IconButton icon="clear-all" title="Limpiar" onClick={() => api.clear()} />
      </div>
      <div className="search-form">
        <IconButton icon={s.showReplace ? "chevron-down" : "chevron-right"} title="Reemplazar" className="search-replace-toggle"
          onClick={() => set({ showReplace: !s.showReplace })} />
        <div className="search-fields">
          <div className="search-field">
            <textarea ref={queryField} className="search-query" placeholder="Buscar" spellCheck={false} value={s.query}
              rows={Math.max(1, s.query.split("\n").length)}
              onChange={(e) => set({ query: e.target.value })}
              onKeyDown={(e) => {
                if (e.key === "Enter" && !e.shiftKey) {
                  e.preventDefault();
                  api.searchNow();
                }
              }} />
            {TOGGLES.map(([flag, title, icon]) => (
              <button key={flag} type="button" className={`input-toggle${s[flag] ? " on" : ""}`} title={title} aria-label={title}
                aria-pressed={s[flag]} onClick={() => set({ [flag]: !s[flag] })}>
                <Icon name={icon} />
              </button>
            ))}
          </div>
          {s.showReplace ? (
            <div className="search-field search-replace-row">
              <input className="search-replace" placeholder="Reemplazar" spellCheck={false} value={s.replace}
                onChange={(e) => set({ replace: e.target.value })} />
              <IconButton icon="replace-all" title="Reemplazar todo" disabled={!canReplace(s)} onClick={() => void api.replaceAll()} />
            </div>
          ) : null}
          <div className="search-filters-toggle">
            <IconButton icon="ellipsis" title="Filtros de archivos" active={s.showFilters} onClick={() => set({ showFilters: !s.showFilters })} />
          </div>
          {s.showFilters ? (
            <div className="search-filters">
              <label>archivos a incluir
                <input className="search-include" placeholder="ej. src, *.ts" spellCheck={false} value={s.include} onChange={(e) => set({ include: e.target.value })} />
              </label>
              <label>archivos a excluir
                <input className="search-exclude" placeholder="ej. *.test.ts, docs" spellCheck={false} value={s.exclude} onChange={(e) => set({ exclude: e.target.value })} />
              </label>
            </div>
          ) : null}
        </div>
      </div>
      <div className="search-summary">
        {s.busy ? <Spinner /> : null}
        {s.error ? <span className="search-error">{s.error}</span> : result ? <span>{summaryText(result)}</span> : null}
      </div>
      <Results files={result?.files ?? []} collapsed={s.collapsed} replacement={replacement} note={note} api={api} openMatch={openMatch} />
    </div>
  );
}
