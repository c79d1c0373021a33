// The history graph tab: a repository's commits with their lanes, a dimming filter and paging.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useStore } from "zustand";

import { longDate, shortAge } from "../../base/format";
import { baseName } from "../../base/path";
import { errorText } from "../../bridge";
import { gitLog, type CommitInfo } from "../../bridge/git";
import { tabs, type Tab } from "../editor";
import { gitStore } from "../git";
import { FileName, Icon, Spinner, useRowWindow } from "../widgets";
import { RefBadges } from "./RefBadges";
import { assignLanes, canLoadMore, graphWidth, laneColour, laneX, PAGE_SIZE, ROW_HEIGHT, rowSegments, type GraphRow } from "./lanes";

// What the graph benchmark reads: the first frame after rows are shown.
export const GRAPH_SHOWN_MARK = "pellmorane:graph-shown";

interface Loaded {
  commits: CommitInfo[];
  rows: GraphRow[];
  lastPage: number;
}

interface NextPage {
  generation: number;
  skip: number;
  answer: Promise<CommitInfo[]>;
  page: CommitInfo[] | null; // once answered
}

const fromPage = (commits: CommitInfo[]): Loaded => ({ commits, rows: assignLanes(commits), lastPage: commits.length });

export const matchesFilter = (commit: CommitInfo, filter: string) => {
  const wanted = filter.trim().toLowerCase();
  return wanted === "" || `${commit.subject} ${commit.author} ${commit.hash}`.toLowerCase().includes(wanted);
};

const LaneImage = memo(function LaneImage({ row, width }: { row: GraphRow; width: number }) {
  const h = ROW_HEIGHT / 2;
  const merge = row.commit.parents.length > 1;
  const colour = laneColour(row.column);
  return (
    <svg className="graph-lanes" width={width} height={ROW_HEIGHT} viewBox={`0 0 ${width} ${ROW_HEIGHT}`}
      data-column={row.column} data-merge={merge ? "true" : undefined}>
      {rowSegments(row).map((s, i) => <path key={i} d={s.d} stroke={s.colour} strokeWidth={2} fill="none" />)}
      <circle cx={laneX(row.column)} cy={h} r={merge ? 3.5 : 4.5} fill={merge ? "var(--editor-bg)" : colour} stroke={colour} strokeWidth={2} />
    </svg>
  );
});

const Row = memo(function Row({ row, width, dimmed, onOpen }: { row: GraphRow; width: number; dimmed: boolean; onOpen: (hash: string) => void }) {
  const c = row.commit;
  return (
    <div className={`graph-row${dimmed ? " dimmed" : ""}`} title={`${c.subject}\n${c.author} · ${longDate(c.time * 1000)}`}
      data-hash={c.hash} onClick={() => onOpen(c.hash)}>
      <LaneImage row={row} width={width} />
      <span className="graph-subject">
        <RefBadges refs={c.refs} skipRemoteHead />
        <span className="graph-subject-text">{c.subject}</span>
      </span>
      <span className="graph-author">{c.author}</span>
      <span className="graph-age">{shortAge(c.time * 1000)}</span>
      <code className="graph-hash">{c.hash.slice(0, 7)}</code>
    </div>
  );
});

export function GraphTab({ tab }: { tab: Tab; groupId: string }) {
  const repo = (tab.input as { repo: string }).repo;
  const headRevision = useStore(gitStore, (s) => s.headRevision);
  const [all, setAll] = useState(true);
  const [filter, setFilter] = useState("");
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loadingMore, setLoadingMore] = useState(false);
  // Each load of the first page starts a generation; answers of an older one are dropped.
  const generation = useRef(0);
  // The page after the last one shown, asked for as soon as that one is in: "Cargar más" then appends it
  // at once.
  const nextPage = useRef<NextPage | null>(null);

  const askNext = (mine: number, skip: number) => {
    const next: NextPage = { generation: mine, skip, page: null, answer: gitLog(repo, { limit: PAGE_SIZE, skip, all }) };
    next.answer.then((page) => { next.page = page; }, () => {});
    nextPage.current = next;
  };

  useEffect(() => {
    const mine = ++generation.current;
    nextPage.current = null;
    setLoadingMore(false);
    gitLog(repo, { limit: PAGE_SIZE, all }).then(
      (commits) => {
        if (generation.current !== mine) return;
        setError(null);
        setLoaded(fromPage(commits));
        if (canLoadMore(commits.length, commits.length)) askNext(mine, commits.length);
      },
      (failure) => {
        if (generation.current !== mine) return;
        setError(errorText(failure));
      },
    );
  }, [repo, all, headRevision]);

  useEffect(() => {
    if (loaded) requestAnimationFrame(() => performance.mark(GRAPH_SHOWN_MARK));
  }, [loaded]);

  const append = (mine: number, base: Loaded, page: CommitInfo[]) => {
    setLoadingMore(false);
    setLoaded({ commits: [...base.commits, ...page], rows: [...base.rows, ...assignLanes(page, base.rows.at(-1)?.after)], lastPage: page.length });
    if (canLoadMore(base.commits.length + page.length, page.length)) askNext(mine, base.commits.length + page.length);
  };

  const loadMore = () => {
    if (!loaded || loadingMore) return;
    const mine = generation.current;
    const base = loaded;
    const asked = nextPage.current;
    nextPage.current = null;
    const next = asked && asked.generation === mine && asked.skip === base.commits.length ? asked : null;
    if (next?.page) return append(mine, base, next.page);
    setLoadingMore(true);
    (next?.answer ?? gitLog(repo, { limit: PAGE_SIZE, skip: base.commits.length, all })).then(
      (page) => {
        if (generation.current === mine) append(mine, base, page);
      },
      () => {
        if (generation.current === mine) setLoadingMore(false);
      },
    );
  };

  const open = useCallback((hash: string) => void tabs.openTab({ kind: "commit", repo, hash }), [repo]);
  const width = useMemo(() => (loaded ? graphWidth(loaded.rows) : 0), [loaded]);
  // Only the rows in view are drawn: a page appended costs what a screenful does.
  const scroller = useRef<HTMLDivElement | null>(null);
  const body = useRef<HTMLDivElement | null>(null);
  const count = loaded?.rows.length ?? 0;
  const { first, last } = useRowWindow(scroller, body, count, ROW_HEIGHT);
  const drawn = loaded ? loaded.rows.slice(first, last) : [];

  return (
    <div className="graph-tab">
      <div className="graph-toolbar">
        <Icon name="git-commit" />
        <span className="graph-title">Historial de <FileName text={baseName(repo)} /></span>
        <input className="graph-filter" type="search" placeholder="Filtrar por mensaje, autor o hash" value={filter}
          onChange={(e) => setFilter(e.target.value)} />
        <label className="graph-all">
          <input type="checkbox" checked={all} onChange={(e) => setAll(e.target.checked)} /> Todas las ramas
        </label>
      </div>
      {error !== null ? <div className="graph-message">{error}</div> : null}
      {error === null && loaded ? (
        <div className="graph-list" ref={scroller} data-rows={count}>
          <div className="graph-rows" ref={body} style={{ height: count * ROW_HEIGHT }}>
            <div style={{ transform: `translateY(${first * ROW_HEIGHT}px)` }}>
              {drawn.map((row) => (
                <Row key={row.commit.hash} row={row} width={width} dimmed={!matchesFilter(row.commit, filter)} onOpen={open} />
              ))}
            </div>
          </div>
          {canLoadMore(loaded.commits.length, loaded.lastPage) ? (
            <button type="button" className="button graph-more" disabled={loadingMore} onClick={loadMore}>
              {loadingMore ? <Spinner size={12} /> : <Icon name="chevron-down" />} Cargar más
            </button>
          ) : null}
        </div>
      ) : null}
      {error === null && !loaded ? <div className="graph-message"><Spinner size={20} /></div> : null}
    </div>
  );
}
