// The side bar's search view: the form, the summary line and the results by file.
import { useEffect, useRef, type ReactNode } from "react";
import { useStore } from "zustand";

import { baseName, dirName } from "../../base/path";
import type { SearchFile, SearchMatch } from "../../bridge/search";
import { FileGlyph } from "../explorer";
import { Icon, IconButton, Spinner } from "../widgets";
import { canReplace, summaryText, type SearchApi, type SearchForm } from "./searchStore";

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

function FileResult({ file, collapsed, replacement, api, openMatch }: {
  file: SearchFile; collapsed: boolean; replacement: string | null; api: SearchApi; openMatch: SearchViewProps["openMatch"];
}) {
  const folder = file.path.includes("/") ? dirName(file.path) : "";
  return (
    <div className="search-file">
      <div className="search-file-head" role="button" tabIndex={0} title={file.path} onClick={() => api.toggleCollapsed(file.path)}
        onKeyDown={(e) => { if (e.key === "Enter" || e.key === " ") { e.preventDefault(); api.toggleCollapsed(file.path); } }}>
        <Icon name={collapsed ? "chevron-right" : "chevron-down"} />
        <FileGlyph name={file.path} />
        <span className="search-file-name">{baseName(file.path)}</span>
        {folder ? <span className="search-file-folder">{folder}</span> : null}
        <span className="search-file-count">{file.matches.length}</span>
      </div>
      {collapsed ? null : file.matches.map((match, i) => (
        <div key={i} className="search-match" role="button" tabIndex={0} title={`Línea ${match.line}`} onClick={() => openMatch(file, match)}
          onKeyDown={(e) => { if (e.key === "Enter") openMatch(file, match); }}>
          <span className="search-match-line">{match.line}</span>
          <MatchText match={match} replacement={replacement} />
        </div>
      ))}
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
      <div className="search-results">
        {result?.files.map((file) => (
          <FileResult key={file.path} file={file} collapsed={s.collapsed[file.path] === true} replacement={replacement} api={api} openMatch={openMatch} />
        ))}
      </div>
    </div>
  );
}
