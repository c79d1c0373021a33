// The repositories of the open project, their working-tree status, the per-path marks the explorer,
// tabs and editor show, and the one git action running at a time.
import { createStore } from "zustand/vanilla";

import { ancestorsBetween, isInside, joinPath, normalizePath, pathKey, relativePath, samePath } from "../../base/path";
import { errorText } from "../../base/errors";
import type { GitStatus, StatusEntry, StatusLines } from "../../bridge/git";

export type GitDecoration = "modified" | "added" | "deleted" | "untracked" | "renamed" | "conflict";

export const DECORATION_LETTERS: Readonly<Record<GitDecoration, string>> = Object.freeze({
  modified: "M",
  added: "A",
  deleted: "D",
  untracked: "U",
  renamed: "R",
  conflict: "!",
});

export const GIT_REFRESH_DELAY_MS = 350;
// A batch from the folder watcher comes after the watcher's own quiet time: waiting the whole delay again
// only holds the list back. The short wait still folds in what arrives with it (opencode's events).
export const GIT_REFRESH_AFTER_WATCH_MS = 40;

const CONFLICT_PAIRS = new Set(["UU", "AA", "DD"]);

export const isUntracked = (e: Pick<StatusEntry, "x" | "y">) => e.x === "?" && e.y === "?";
export const isConflict = (e: Pick<StatusEntry, "x" | "y">) => CONFLICT_PAIRS.has(e.x + e.y) || e.x === "U" || e.y === "U";
export const isStaged = (e: Pick<StatusEntry, "x" | "y">) => e.x !== " " && e.x !== "?" && e.x !== "!";
export const isChanged = (e: Pick<StatusEntry, "x" | "y">) => isUntracked(e) || (e.y !== " " && e.y !== "!");

export function entryKind(e: Pick<StatusEntry, "x" | "y">): GitDecoration {
  if (isConflict(e)) return "conflict";
  if (isUntracked(e)) return "untracked";
  const letter = e.y !== " " ? e.y : e.x;
  if (letter === "A") return "added";
  if (letter === "D") return "deleted";
  if (letter === "R" || letter === "C") return "renamed";
  return "modified";
}

export type RefKind = "head" | "local" | "remote" | "tag" | "other";

// One reference of a commit's decoration ("HEAD -> refs/heads/main", "tag: refs/tags/v1", ...).
export function parseRefName(text: string): { name: string; kind: RefKind } {
  const marked = text.startsWith("HEAD -> ");
  const ref = marked ? text.slice("HEAD -> ".length) : text;
  if (ref.startsWith("tag: ")) return { name: ref.slice(5).replace(/^refs\/tags\//, ""), kind: "tag" };
  if (ref.startsWith("refs/heads/")) return { name: ref.slice(11), kind: marked ? "head" : "local" };
  if (ref.startsWith("refs/remotes/")) return { name: ref.slice(13), kind: "remote" };
  if (ref === "HEAD") return { name: "HEAD", kind: "head" };
  return { name: ref.replace(/^refs\//, ""), kind: marked ? "head" : "other" };
}

export interface RepoState {
  status: GitStatus | null;
  error: string | null;
  loading: boolean;
  loadedAt: number;
}

export interface GitState {
  repos: string[];
  activeRepo: string | null;
  byRepo: Record<string, RepoState>;
  // Keyed by pathKey of absolute paths.
  decorations: Record<string, GitDecoration>;
  dirtyFolders: Record<string, true>;
  // Path keys with a trailing "/".
  untrackedDirs: string[];
  busy: string | null;
  revision: number;
  headRevision: number;
}

export interface GitDeps {
  subrepos(folder: string): Promise<string[]>;
  // With statusLines, the list alone: the line counts of its answer are not read.
  status(repo: string): Promise<GitStatus>;
  // The "+N −M" counts, asked after the list is shown (they cost git far more than the list).
  statusLines?(repo: string, untracked: string[]): Promise<StatusLines>;
  toastSuccess(text: string): void;
  toastError(title: string, detail: string): void;
  now(): number;
  // Called after every recompute of the marks, so views reading them redraw.
  marksChanged(): void;
  refreshDelayMs?: number;
}

const linesOf = (status: GitStatus | null | undefined): StatusLines => ({
  stagedAdded: status?.stagedAdded ?? 0,
  stagedRemoved: status?.stagedRemoved ?? 0,
  unstagedAdded: status?.unstagedAdded ?? 0,
  unstagedRemoved: status?.unstagedRemoved ?? 0,
});

const emptyRepo = (): RepoState => ({ status: null, error: null, loading: false, loadedAt: 0 });

export function computeMarks(repos: string[], byRepo: Record<string, RepoState>) {
  const decorations: Record<string, GitDecoration> = {};
  const dirtyFolders: Record<string, true> = {};
  const untrackedDirs: string[] = [];
  for (const repo of repos) {
    for (const entry of byRepo[pathKey(repo)]?.status?.entries ?? []) {
      const folder = entry.path.endsWith("/");
      const absolute = joinPath(repo, folder ? entry.path.slice(0, -1) : entry.path);
      const key = pathKey(absolute);
      decorations[key] = entryKind(entry);
      if (folder) untrackedDirs.push(`${key}/`);
      for (const between of ancestorsBetween(repo, absolute)) dirtyFolders[pathKey(between)] = true;
    }
  }
  return { decorations, dirtyFolders, untrackedDirs };
}

export function createGitStore(deps: GitDeps) {
  const store = createStore<GitState>()(() => ({
    repos: [],
    activeRepo: null,
    byRepo: {},
    decorations: {},
    dirtyFolders: {},
    untrackedDirs: [],
    busy: null,
    revision: 0,
    headRevision: 0,
  }));
  // Loads of one repository may overlap; only the newest started one stores its answer.
  const generations = new Map<string, number>();
  let chain: Promise<unknown> = Promise.resolve();
  let refreshTimer: ReturnType<typeof setTimeout> | undefined;
  let lastScheduledLoad = Number.NEGATIVE_INFINITY;

  const setRepo = (repo: string, change: Partial<RepoState>) =>
    store.setState((s) => {
      const key = pathKey(repo);
      return { byRepo: { ...s.byRepo, [key]: { ...(s.byRepo[key] ?? emptyRepo()), ...change } } };
    });

  async function refreshRepo(repo: string): Promise<void> {
    const key = pathKey(repo);
    const generation = (generations.get(key) ?? 0) + 1;
    generations.set(key, generation);
    setRepo(repo, { loading: true });
    let status: GitStatus;
    try {
      status = await deps.status(repo);
    } catch (failure) {
      if (generations.get(key) !== generation) return;
      setRepo(repo, { status: null, error: errorText(failure), loading: false, loadedAt: deps.now() });
      return;
    }
    if (generations.get(key) !== generation) return;
    const previous = store.getState().byRepo[key]?.status;
    // The counts of the last load stay on screen until the new ones come.
    const shown = deps.statusLines ? { ...status, ...linesOf(previous) } : status;
    setRepo(repo, { status: shown, error: null, loading: false, loadedAt: deps.now() });
    store.setState((s) => ({ ...computeMarks(s.repos, s.byRepo), revision: s.revision + 1 }));
    deps.marksChanged();
    if (deps.statusLines) fillLines(repo, generation, status);
  }

  // One count per repository at a time; loads that land meanwhile are counted once it ends, the newest only.
  const linesWanted = new Map<string, { repo: string; generation: number; untracked: string[] }>();
  const linesRunning = new Set<string>();
  function fillLines(repo: string, generation: number, status: GitStatus): void {
    const key = pathKey(repo);
    linesWanted.set(key, { repo, generation, untracked: status.entries.filter(isUntracked).map((e) => e.path) });
    if (linesRunning.has(key)) return;
    linesRunning.add(key);
    void (async () => {
      for (let next = linesWanted.get(key); next; next = linesWanted.get(key)) {
        linesWanted.delete(key);
        let lines: StatusLines;
        try {
          lines = await deps.statusLines!(next.repo, next.untracked);
        } catch {
          // A failed count leaves the last figures, as a failed diff leaves them out.
          continue;
        }
        const current = store.getState().byRepo[key]?.status;
        if (generations.get(key) === next.generation && current) setRepo(next.repo, { status: { ...current, ...lines } });
      }
      linesRunning.delete(key);
    })();
  }

  async function refreshAllRepos(): Promise<void> {
    await Promise.allSettled(store.getState().repos.map(refreshRepo));
  }

  async function loadRepos(folder: string): Promise<void> {
    let repos: string[];
    try {
      repos = (await deps.subrepos(folder)).map(normalizePath);
    } catch {
      store.setState({ repos: [], activeRepo: null });
      return;
    }
    const active = repos.find((r) => samePath(r, folder)) ?? repos[0] ?? null;
    store.setState({ repos, activeRepo: active });
    await refreshAllRepos();
  }

  // Each call starts the wait again, with its own length when it gives one; a shorter one never brings
  // two reloads closer than the whole delay, so a run of watcher batches reloads no more often than before.
  function scheduleGitRefresh(delayMs?: number): void {
    if (refreshTimer !== undefined) clearTimeout(refreshTimer);
    const full = deps.refreshDelayMs ?? GIT_REFRESH_DELAY_MS;
    const wait = Math.max(delayMs ?? full, lastScheduledLoad + full - Date.now());
    refreshTimer = setTimeout(() => {
      refreshTimer = undefined;
      lastScheduledLoad = Date.now();
      void refreshAllRepos();
    }, wait);
  }

  const bumpHeadRevision = () => store.setState((s) => ({ headRevision: s.headRevision + 1 }));

  function setActiveRepo(repo: string): void {
    const found = store.getState().repos.find((r) => samePath(r, repo));
    if (found) store.setState({ activeRepo: found });
  }

  function repoOf(path: string): string | null {
    let best: string | null = null;
    for (const repo of store.getState().repos) {
      if (isInside(repo, path) && (best === null || pathKey(repo).length > pathKey(best).length)) best = repo;
    }
    return best;
  }

  function statusEntryOf(path: string): StatusEntry | null {
    const repo = repoOf(path);
    if (!repo) return null;
    const relative = pathKey(relativePath(repo, path));
    return store.getState().byRepo[pathKey(repo)]?.status?.entries.find((e) => pathKey(e.path) === relative) ?? null;
  }

  function gitDecoration(path: string): GitDecoration | null {
    const { decorations, untrackedDirs } = store.getState();
    const key = pathKey(path);
    return decorations[key] ?? (untrackedDirs.some((dir) => key.startsWith(dir)) ? "untracked" : null);
  }

  const isDirtyFolder = (path: string) => store.getState().dirtyFolders[pathKey(path)] === true;

  // Git actions run one after another; each counts as finished once the status reload after it has.
  function runGitAction<T>(title: string, action: () => Promise<T>, success?: string): Promise<T | undefined> {
    const turn = chain.then(async () => {
      store.setState({ busy: title });
      let result: T | undefined;
      try {
        result = await action();
        if (success !== undefined) deps.toastSuccess(success);
      } catch (failure) {
        deps.toastError(title, errorText(failure));
        result = undefined;
      }
      store.setState({ busy: null });
      bumpHeadRevision();
      await refreshAllRepos();
      return result;
    });
    chain = turn;
    return turn;
  }

  const activeStatus = (): GitStatus | null => {
    const { activeRepo, byRepo } = store.getState();
    return activeRepo ? (byRepo[pathKey(activeRepo)]?.status ?? null) : null;
  };

  return {
    store,
    loadRepos,
    refreshRepo,
    refreshAllRepos,
    scheduleGitRefresh,
    bumpHeadRevision,
    setActiveRepo,
    repoOf,
    statusEntryOf,
    gitDecoration,
    isDirtyFolder,
    runGitAction,
    activeStatus,
  };
}

export type GitStoreApi = ReturnType<typeof createGitStore>;
