import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createGitStore, GIT_REFRESH_AFTER_WATCH_MS, GIT_REFRESH_DELAY_MS, type GitDeps } from "./gitStore";
import { createWatcherHookup } from "./watcherHookup";

const cleanStatus = () => ({
  branch: "main", detached: false, upstream: null, gone: false, ahead: 0, behind: 0, entries: [], truncated: false,
  stagedAdded: 0, stagedRemoved: 0, unstagedAdded: 0, unstagedRemoved: 0,
});

const storeDeps = (): GitDeps => ({
  subrepos: async () => ["/p"],
  status: async () => cleanStatus(),
  toastSuccess: () => {},
  toastError: () => {},
  now: () => 0,
  marksChanged: () => {},
});

describe("watcher hookup", () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  it("reloads the status once per batch and rereads the editors' git marks once per repository batch", async () => {
    const loads: string[] = [];
    let gitInfo = 0;
    const git = createGitStore({
      subrepos: async () => ["/p"],
      status: async (repo) => {
        loads.push(repo);
        return {
          branch: "main", detached: false, upstream: null, gone: false, ahead: 0, behind: 0, entries: [], truncated: false,
          stagedAdded: 0, stagedRemoved: 0, unstagedAdded: 0, unstagedRemoved: 0,
        };
      },
      toastSuccess: () => {},
      toastError: () => {},
      now: () => 0,
      marksChanged: () => {},
    });
    await git.loadRepos("/p");
    loads.length = 0;
    const hookup = createWatcherHookup({
      scheduleGitRefresh: git.scheduleGitRefresh,
      bumpHeadRevision: git.bumpHeadRevision,
      refreshAllGitInfo: () => void gitInfo++,
      sessionTitle: () => undefined,
      inFront: () => false,
      sessionDoneToast: () => {},
    });

    for (let i = 0; i < 200; i++) hookup.onFsChanged({ root: "/p", paths: [`/p/f${i}`] });
    hookup.onFileEdited();
    await vi.advanceTimersByTimeAsync(349);
    expect(loads).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(loads).toEqual(["/p"]);
    expect(gitInfo).toBe(0);
    expect(git.store.getState().headRevision).toBe(0);

    hookup.onFsChanged({ root: "/p", paths: [], git: true });
    await vi.advanceTimersByTimeAsync(300);
    hookup.onFsChanged({ root: "/p", paths: [], git: true });
    await vi.advanceTimersByTimeAsync(599);
    expect(gitInfo).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(gitInfo).toBe(1);
    expect(git.store.getState().headRevision).toBe(2);
    expect(loads).toEqual(["/p", "/p"]);

    // A branch change rereads the editors' bases as well.
    hookup.onBranchUpdated();
    await vi.advanceTimersByTimeAsync(600);
    expect(gitInfo).toBe(2);
    expect(loads).toEqual(["/p", "/p", "/p"]);
  });

  it.each([
    { name: "a watcher batch alone", events: ["fs"], at: GIT_REFRESH_AFTER_WATCH_MS },
    { name: "opencode's edit alone", events: ["edited"], at: GIT_REFRESH_DELAY_MS },
    // The usual order: opencode reports the edit at once, the watcher after its quiet time.
    { name: "an edit, then the watcher's batch", events: ["edited", "fs"], at: GIT_REFRESH_AFTER_WATCH_MS },
    { name: "a batch, then an edit", events: ["fs", "edited"], at: GIT_REFRESH_DELAY_MS },
  ])("one reload for $name, once the last event's wait is over", async ({ events, at }) => {
    const loads: number[] = [];
    const git = createGitStore({ ...storeDeps(), status: async () => (loads.push(Date.now()), cleanStatus()) });
    await git.loadRepos("/p");
    loads.length = 0;
    const hookup = createWatcherHookup({
      scheduleGitRefresh: git.scheduleGitRefresh,
      bumpHeadRevision: () => {},
      refreshAllGitInfo: () => {},
      sessionTitle: () => undefined,
      inFront: () => false,
      sessionDoneToast: () => {},
    });
    const start = Date.now();
    for (const event of events) {
      if (event === "fs") hookup.onFsChanged({ root: "/p", paths: ["/p/a.ts"] });
      else hookup.onFileEdited();
    }
    await vi.advanceTimersByTimeAsync(at - 1);
    expect(loads).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(loads).toEqual([start + at]);
    await vi.advanceTimersByTimeAsync(GIT_REFRESH_DELAY_MS * 2);
    expect(loads).toHaveLength(1);
  });

  it("keeps reloads for a run of watcher batches the whole delay apart", async () => {
    const loads: number[] = [];
    const git = createGitStore({ ...storeDeps(), status: async () => (loads.push(Date.now()), cleanStatus()) });
    await git.loadRepos("/p");
    loads.length = 0;
    const start = Date.now();
    git.scheduleGitRefresh(GIT_REFRESH_AFTER_WATCH_MS);
    await vi.advanceTimersByTimeAsync(250);
    git.scheduleGitRefresh(GIT_REFRESH_AFTER_WATCH_MS);
    await vi.advanceTimersByTimeAsync(GIT_REFRESH_DELAY_MS * 2);
    expect(loads).toEqual([start + GIT_REFRESH_AFTER_WATCH_MS, start + GIT_REFRESH_AFTER_WATCH_MS + GIT_REFRESH_DELAY_MS]);
  });

  it.each([
    { name: "a titled session in the background", title: "Arreglo", front: false, toast: "Arreglo" },
    { name: "a session without a title", title: "", front: false, toast: "sesión" },
    { name: "the session the user watches", title: "Arreglo", front: true, toast: null },
    { name: "a session not in the list", title: undefined, front: false, toast: null },
  ])("a finished session: $name", ({ title, front, toast }) => {
    let refreshes = 0;
    const toasts: string[] = [];
    const hookup = createWatcherHookup({
      scheduleGitRefresh: () => void refreshes++,
      bumpHeadRevision: () => {},
      refreshAllGitInfo: () => {},
      sessionTitle: () => title,
      inFront: () => front,
      sessionDoneToast: (_id, shown) => void toasts.push(shown),
    });
    hookup.onSessionDone("s1");
    expect(refreshes).toBe(1);
    expect(toasts).toEqual(toast === null ? [] : [toast]);
  });
});
