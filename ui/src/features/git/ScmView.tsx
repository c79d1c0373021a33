// The side bar's "Control de código": the active repository's changes, the commit box, the branch
// and sync row, and the entry points of the other git views.
import { memo, useCallback, useRef, useState, type KeyboardEvent, type MouseEvent, type RefObject } from "react";
import { useStore } from "zustand";

import { fileIcon } from "../../base/fileIcon";
import { visibleName } from "../../base/fileName";
import { baseName, dirName, joinPath, pathKey } from "../../base/path";
import type { GitStatus, StatusEntry } from "../../bridge/git";
import {
  EmptyState, FileName, Icon, IconButton, PaneSection, Spinner, openContextMenu, openMenuBelow, scrollRowIntoView, useRowWindow, type MenuItem,
} from "../widgets";
import { DECORATION_LETTERS, entryKind, type GitStoreApi } from "./gitStore";
import { IdentityDialog } from "./IdentityDialog";
import { scmLists, type CommitMode, type ScmApi } from "./scm";

export const TRUNCATED_TEXT = "Mostrando los primeros 5000 archivos";

// The height of a row (the style sheet's --row): the lists draw only the rows in view.
export const SCM_ROW_HEIGHT = 22;

type SectionName = "conflicts" | "staged" | "changes";
const rowKey = (section: SectionName, path: string) => `${section}:${path}`;
const rowId = (section: SectionName, index: number) => `scm-row-${section}-${index}`;

export interface ScmHooks {
  openDiff(repo: string, path: string, staged: boolean): void;
  openFile(path: string): void;
  revealFolder(path: string): void;
  askAgent(path: string, relative: string): void;
  openBranchPicker(repo: string): void;
  sync(repo: string): void;
  refresh(): void;
  aiReview(): void;
  openGraph(): void;
  // The "Más acciones" menu of the repository.
  actionsMenu(repo: string): MenuItem[];
}

interface RowProps {
  repo: string;
  entry: StatusEntry;
  staged: boolean;
  busy: boolean;
  scm: ScmApi;
  hooks: ScmHooks;
  id: string;
  selectKey: string;
  selected: boolean;
  select: (key: string) => void;
}

// A reload gives every entry anew; a row whose entry reads the same is not drawn again.
const sameRow = (a: RowProps, b: RowProps) =>
  a.repo === b.repo && a.staged === b.staged && a.busy === b.busy && a.scm === b.scm && a.hooks === b.hooks &&
  a.id === b.id && a.selectKey === b.selectKey && a.selected === b.selected && a.select === b.select &&
  a.entry.x === b.entry.x && a.entry.y === b.entry.y && a.entry.path === b.entry.path && a.entry.orig === b.entry.orig;

// What a click on the row does: a folder is shown in the explorer, a file's change in a diff tab.
function showEntry(repo: string, entry: StatusEntry, staged: boolean, hooks: ScmHooks): void {
  const folder = entry.path.endsWith("/");
  if (folder) hooks.revealFolder(joinPath(repo, entry.path.slice(0, -1)));
  else hooks.openDiff(repo, entry.path, staged);
}

const ScmRow = memo(function ScmRow({ repo, entry, staged, busy, scm, hooks, id, selectKey, selected, select }: RowProps) {
  const folder = entry.path.endsWith("/");
  const path = folder ? entry.path.slice(0, -1) : entry.path;
  const absolute = joinPath(repo, path);
  const kind = entryKind(entry);
  const deleted = (staged ? entry.x : entry.y) === "D";
  const parent = path.includes("/") ? dirName(path) : "";
  const icon = fileIcon(path);
  const canOpen = !deleted && !folder;
  const show = () => showEntry(repo, entry, staged, hooks);
  const open = () => canOpen && hooks.openFile(absolute);
  const move = () => void (staged ? scm.unstage(repo, entry.path) : scm.stage(repo, entry.path));
  const discard = () => void scm.discardEntry(repo, entry, absolute);
  const menu = (event: MouseEvent) => {
    const items: MenuItem[] = [
      { label: folder ? "Mostrar en el explorador" : "Ver cambios", run: show },
      { label: "Abrir archivo", disabled: !canOpen, run: open },
      { label: "Preguntarle al agente por este cambio", icon: "sparkle", run: () => hooks.askAgent(absolute, entry.path) },
      { separator: true },
      staged ? { label: "Sacar del stage", run: move } : { label: "Pasar al stage", run: move },
    ];
    if (!staged) items.push({ label: "Descartar cambios", danger: true, run: discard });
    openContextMenu(event, items);
  };
  const stop = (act: () => void) => (event: MouseEvent) => {
    event.stopPropagation();
    act();
  };
  return (
    <div id={id} className={`scm-row git-${kind}${selected ? " selected" : ""}`} role="option" aria-selected={selected}
      title={visibleName(entry.orig ? `${entry.path} (antes ${entry.orig})` : entry.path)}
      onClick={() => {
        select(selectKey);
        show();
      }} onDoubleClick={open} onContextMenu={(event) => {
        select(selectKey);
        menu(event);
      }}>
      {folder ? <Icon name="folder" className="file-icon" />
        : <i className={`codicon codicon-${icon.icon} file-icon`} style={{ color: icon.color }} aria-hidden="true" />}
      <span className={`scm-name${deleted ? " deleted" : ""}`}><FileName text={baseName(path)} />{folder ? "/" : ""}</span>
      {parent ? <span className="scm-dir"><FileName text={parent} /></span> : null}
      <span className="scm-row-actions">
        {canOpen ? <IconButton icon="go-to-file" title="Abrir archivo" onClick={stop(open)} /> : null}
        {!staged ? <IconButton icon="discard" title="Descartar cambios" disabled={busy} onClick={stop(discard)} /> : null}
        {staged ? <IconButton icon="remove" title="Sacar del stage" disabled={busy} onClick={stop(move)} />
          : <IconButton icon="add" title="Pasar al stage" disabled={busy} onClick={stop(move)} />}
      </span>
      <span className="scm-badge">{DECORATION_LETTERS[kind]}</span>
    </div>
  );
}, sameRow);

interface SectionRowsProps {
  section: SectionName;
  entries: StatusEntry[];
  staged: boolean;
  repo: string;
  busy: boolean;
  scm: ScmApi;
  hooks: ScmHooks;
  selected: string | null;
  select: (key: string) => void;
  scroller: RefObject<HTMLDivElement | null>;
  bodies: RefObject<Partial<Record<SectionName, HTMLDivElement | null>>>;
}

// One section's rows: as high as all of them, drawing those in view of the sections' scroller.
function SectionRows({ section, entries, staged, repo, busy, scm, hooks, selected, select, scroller, bodies }: SectionRowsProps) {
  const body = useRef<HTMLDivElement | null>(null);
  const { first, last } = useRowWindow(scroller, body, entries.length, SCM_ROW_HEIGHT);
  const rows = [];
  for (let i = first; i < last; i++) {
    const e = entries[i]!;
    const key = rowKey(section, e.path);
    rows.push(<ScmRow key={`${staged ? "s" : "c"}:${e.path}`} repo={repo} entry={e} staged={staged} busy={busy} scm={scm} hooks={hooks}
      id={rowId(section, i)} selectKey={key} selected={selected === key} select={select} />);
  }
  return (
    <div className="scm-rows" style={{ height: entries.length * SCM_ROW_HEIGHT }} ref={(el) => {
      body.current = el;
      bodies.current[section] = el;
    }}>
      <div style={{ transform: `translateY(${first * SCM_ROW_HEIGHT}px)` }}>{rows}</div>
    </div>
  );
}

export function ScmView({ git, scm, hooks }: { git: GitStoreApi; scm: ScmApi; hooks: ScmHooks }) {
  const repos = useStore(git.store, (s) => s.repos);
  const active = useStore(git.store, (s) => s.activeRepo);
  const busy = useStore(git.store, (s) => s.busy !== null);
  const byRepo = useStore(git.store, (s) => s.byRepo);
  const drafts = useStore(scm.drafts, (s) => s.byRepo);
  const generating = useStore(scm.drafts, (s) => s.generating);
  const [open, setOpen] = useState({ conflicts: true, staged: true, changes: true });
  const toggle = (section: keyof typeof open) => setOpen((o) => ({ ...o, [section]: !o[section] }));
  // A failed load keeps showing the lists the last good one had.
  const lastGood = useRef<Record<string, GitStatus>>({});
  // The row the keyboard moves from, by section and path, so a reload keeps it.
  const [selected, setSelected] = useState<string | null>(null);
  const select = useCallback((key: string) => setSelected(key), []);
  const scroller = useRef<HTMLDivElement | null>(null);
  const bodies = useRef<Partial<Record<SectionName, HTMLDivElement | null>>>({});

  if (!active) {
    return (
      <div className="view scm-view">
        <div className="view-header"><span className="view-title">Control de código</span></div>
        <EmptyState icon="source-control" title="La carpeta no es un repositorio git"
          body={<>Inicializá un repo con <code>git init</code> desde la terminal para ver los cambios acá.</>} />
      </div>
    );
  }
  const repoState = byRepo[pathKey(active)];
  const status = repoState?.status ?? null;
  if (status) lastGood.current[pathKey(active)] = status;
  const shown = status ?? lastGood.current[pathKey(active)] ?? null;
  const lists = scmLists(shown);
  const draft = drafts[pathKey(active)] ?? "";
  const branch = status ? (status.detached ? "HEAD detached" : status.branch) : "";
  const lines = draft.split("\n").length;
  const commit = (mode: CommitMode) => void scm.commitFlow(active, mode);
  const menuBelow = (event: MouseEvent<HTMLButtonElement>) => openMenuBelow(event.currentTarget, hooks.actionsMenu(active));
  const section = (name: SectionName, entries: StatusEntry[], staged: boolean) => (
    <SectionRows section={name} entries={entries} staged={staged} repo={active} busy={busy} scm={scm} hooks={hooks}
      selected={selected} select={select} scroller={scroller} bodies={bodies} />
  );
  // The rows the arrows walk through: those of the open sections, top to bottom.
  const order: Array<{ section: SectionName; index: number; entry: StatusEntry; staged: boolean }> = [];
  const walk = (name: SectionName, entries: StatusEntry[], staged: boolean) => {
    if (open[name]) entries.forEach((entry, index) => order.push({ section: name, index, entry, staged }));
  };
  walk("conflicts", lists.conflicts, false);
  walk("staged", lists.staged, true);
  walk("changes", lists.changes, false);
  const at = selected === null ? -1 : order.findIndex((r) => rowKey(r.section, r.entry.path) === selected);
  const onKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.target !== event.currentTarget || order.length === 0) return;
    const page = Math.max(1, Math.floor((scroller.current?.clientHeight ?? 0) / SCM_ROW_HEIGHT) - 1);
    const moves: Record<string, () => number> = {
      ArrowDown: () => (at < 0 ? 0 : at + 1),
      ArrowUp: () => (at < 0 ? order.length - 1 : at - 1),
      Home: () => 0,
      End: () => order.length - 1,
      PageDown: () => Math.max(0, at) + page,
      PageUp: () => Math.max(0, at) - page,
    };
    if (event.key === "Enter" && at >= 0) {
      event.preventDefault();
      const row = order[at]!;
      showEntry(active, row.entry, row.staged, hooks);
      return;
    }
    const move = moves[event.key];
    if (!move) return;
    event.preventDefault();
    const next = order[Math.min(order.length - 1, Math.max(0, move()))]!;
    setSelected(rowKey(next.section, next.entry.path));
    const body = bodies.current[next.section];
    if (scroller.current && body) scrollRowIntoView(scroller.current, body, next.index, SCM_ROW_HEIGHT);
  };
  const sum = (a: number | undefined, b: number | undefined) => ((a ?? 0) > 0 || (b ?? 0) > 0 ? { added: a ?? 0, removed: b ?? 0 } : {});

  return (
    <div className="view scm-view">
      <div className="view-header">
        <span className="view-title">Control de código</span>
        {busy ? <Spinner size={12} /> : null}
        <span className="view-header-actions">
          <IconButton icon="sparkle" title="Revisar los cambios con IA" onClick={hooks.aiReview} />
          <IconButton icon="git-commit" title="Historial (grafo)" onClick={hooks.openGraph} />
          <IconButton icon="refresh" title="Refrescar" onClick={hooks.refresh} />
          <IconButton icon="ellipsis" title="Más acciones" onClick={menuBelow} />
        </span>
      </div>
      {repos.length > 1 ? (
        <div className="scm-repos">
          {repos.map((repo) => {
            const count = byRepo[pathKey(repo)]?.status?.entries.length ?? 0;
            return (
              <button key={repo} type="button" className={`scm-repo${pathKey(repo) === pathKey(active) ? " active" : ""}`} title={repo}
                onClick={() => git.setActiveRepo(repo)}>
                <Icon name="repo" /> <FileName text={baseName(repo)} />
                {count > 0 ? <span className="scm-repo-count">{count}</span> : null}
              </button>
            );
          })}
        </div>
      ) : null}
      {status ? (
        <div className="scm-branch-row">
          <button type="button" className="scm-branch" title="Cambiar de rama" onClick={() => hooks.openBranchPicker(active)}>
            <Icon name="git-branch" /> {branch}
          </button>
          {status.upstream ? (
            <button type="button" className="scm-sync" title={`Sincronizar con ${status.upstream}`} disabled={busy} onClick={() => hooks.sync(active)}>
              <Icon name="sync" />
              {status.behind > 0 ? ` ${status.behind}↓` : ""}
              {status.ahead > 0 ? ` ${status.ahead}↑` : ""}
            </button>
          ) : (
            <button type="button" className="scm-sync" title="Publicar la rama" disabled={busy} onClick={() => hooks.sync(active)}>
              <Icon name="cloud-upload" /> Publicar
            </button>
          )}
        </div>
      ) : null}
      <div className="scm-commit">
        <div className="scm-message-row">
          <textarea className="scm-message" spellCheck={false} value={draft}
            placeholder={`Mensaje (Ctrl+Enter para commitear en "${status ? branch : ""}")`}
            rows={Math.min(8, Math.max(2, lines))}
            onChange={(e) => scm.setDraft(active, e.target.value)}
            onKeyDown={(e) => {
              if (e.key !== "Enter" || !e.ctrlKey) return;
              e.preventDefault();
              commit(e.shiftKey ? "push" : "commit");
            }} />
          <IconButton icon={generating ? "loading" : "sparkle"} spin={generating} title="Generar el mensaje con IA a partir del stage"
            className="scm-generate" disabled={generating || (lists.staged.length === 0 && lists.changes.length === 0)}
            onClick={() => void scm.generateMessage(active)} />
        </div>
        <div className="scm-commit-row">
          <button type="button" className="button primary scm-commit-button" disabled={busy} onClick={() => commit("commit")}>
            <Icon name="check" /> Commit{lists.staged.length > 0 ? ` (${lists.staged.length})` : ""}
          </button>
          <IconButton icon="chevron-down" title="Más opciones de commit" onClick={menuBelow} />
        </div>
      </div>
      {repoState?.error ? <div className="scm-error">{repoState.error}</div> : null}
      <div className="scm-sections" ref={scroller} tabIndex={0} role="listbox" aria-label="Cambios del repositorio"
        aria-activedescendant={at >= 0 ? rowId(order[at]!.section, order[at]!.index) : undefined} onKeyDown={onKey}>
        {lists.conflicts.length > 0 ? (
          <PaneSection title="Conflictos" open={open.conflicts} onToggle={() => toggle("conflicts")} count={lists.conflicts.length}>
            {section("conflicts", lists.conflicts, false)}
          </PaneSection>
        ) : null}
        {lists.staged.length > 0 ? (
          <PaneSection title="En el stage" open={open.staged} onToggle={() => toggle("staged")} count={lists.staged.length}
            {...sum(shown?.stagedAdded, shown?.stagedRemoved)}
            actions={<IconButton icon="remove" title="Sacar todo del stage" disabled={busy} onClick={() => void scm.unstageAll(active)} />}>
            {section("staged", lists.staged, true)}
          </PaneSection>
        ) : null}
        <PaneSection title="Cambios" open={open.changes} onToggle={() => toggle("changes")} count={lists.changes.length}
          {...sum(shown?.unstagedAdded, shown?.unstagedRemoved)}
          actions={lists.changes.length > 0 ? (
            <>
              <IconButton icon="discard" title="Descartar todo" disabled={busy} onClick={() => void scm.discardAll(active)} />
              <IconButton icon="add" title="Pasar todo al stage" disabled={busy} onClick={() => void scm.stageAll(active)} />
            </>
          ) : null}>
          {lists.changes.length > 0 ? section("changes", lists.changes, false) : <div className="scm-note">Sin cambios pendientes</div>}
        </PaneSection>
        {shown?.truncated ? <div className="scm-note">{TRUNCATED_TEXT}</div> : null}
      </div>
      <IdentityDialog ask={scm.identity} />
    </div>
  );
}

