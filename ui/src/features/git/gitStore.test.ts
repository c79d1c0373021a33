import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { GitStatus, StatusEntry, StatusLines } from "../../bridge/git";
import { createGitStore, DECORATION_LETTERS, entryKind, isChanged, isConflict, isStaged, parseRefName, type GitDeps } from "./gitStore";
import { commandLine, createProcLog } from "./procLog";

const entry = (x: string, y: string, path: string): StatusEntry => ({ x, y, path, orig: null });

const status = (entries: StatusEntry[], branch = "main"): GitStatus => ({
  branch, detached: false, upstream: null, gone: false, ahead: 0, behind: 0, entries, truncated: false,
  stagedAdded: 0, stagedRemoved: 0, unstagedAdded: 0, unstagedRemoved: 0,
});

interface Pending {
  repo: string;
  resolve: (s: GitStatus) => void;
  reject: (e: Error) => void;
}

// A status answer the test releases by hand, to order overlapping loads.
function harness(repos: string[] = ["/p"]) {
  const pending: Pending[] = [];
  const toasts: string[] = [];
  let marks = 0;
  const deps: GitDeps = {
    subrepos: async () => repos,
    status: (repo) => new Promise((resolve, reject) => pending.push({ repo, resolve, reject })),
    toastSuccess: (text) => toasts.push(`ok ${text}`),
    toastError: (title, detail) => toasts.push(`error ${title}: ${detail}`),
    now: () => 1000,
    marksChanged: () => void marks++,
  };
  const api = createGitStore(deps);
  const answer = async (repo: string, value: GitStatus | Error) => {
    const at = pending.findIndex((p) => p.repo === repo);
    if (at < 0) throw new Error(`no pending status for ${repo}`);
    const [p] = pending.splice(at, 1);
    if (value instanceof Error) p!.reject(value);
    else p!.resolve(value);
    await flush();
  };
  return { api, pending, toasts, answer, marks: () => marks };
}

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe("status kinds", () => {
  it.each([
    ["R", " ", "renamed", true, false],
    ["M", "D", "deleted", true, true],
    ["M", " ", "modified", true, false],
    [" ", "M", "modified", false, true],
    ["A", " ", "added", true, false],
    ["A", "M", "modified", true, true],
    ["C", " ", "renamed", true, false],
    ["U", "U", "conflict", true, true],
    ["A", "A", "conflict", true, true],
    ["D", "D", "conflict", true, true],
    ["U", "D", "conflict", true, true],
    ["A", "U", "conflict", true, true],
    ["?", "?", "untracked", false, true],
  ])("%s%s is %s (staged %s, changed %s)", (x, y, kind, staged, changed) => {
    const e = entry(x, y, "f");
    expect(entryKind(e)).toBe(kind);
    expect(isStaged(e)).toBe(staged);
    expect(isChanged(e)).toBe(changed);
    expect(isConflict(e)).toBe(kind === "conflict");
  });

  it("gives the renamed entry its letter", () => {
    expect(DECORATION_LETTERS[entryKind(entry("R", " ", "f"))]).toBe("R");
  });
});

describe("parseRefName", () => {
  it.each([
    ["HEAD -> refs/heads/main", "main", "head"],
    ["refs/heads/fix", "fix", "local"],
    ["refs/remotes/origin/main", "origin/main", "remote"],
    ["tag: refs/tags/v1.0", "v1.0", "tag"],
    ["tag: v2", "v2", "tag"],
    ["HEAD", "HEAD", "head"],
    ["HEAD -> refs/stash", "stash", "head"],
    ["refs/stash", "stash", "other"],
  ])("%s", (text, name, kind) => {
    expect(parseRefName(text)).toEqual({ name, kind });
  });
});

describe("repositories and marks", () => {
  it("marks every repository's entries, with the nested one winning its own paths", async () => {
    const h = harness(["/p/inner", "/p"]);
    const loading = h.api.loadRepos("/p");
    await flush();
    expect(h.api.store.getState().activeRepo).toBe("/p");
    await h.answer("/p", status([entry(" ", "M", "src/deep/A.txt"), entry("?", "?", "new/")]));
    await h.answer("/p/inner", status([entry("A", " ", "x/y.ts")]));
    await loading;

    expect(h.api.repoOf("/p/inner/x/y.ts")).toBe("/p/inner");
    expect(h.api.repoOf("/p/innerish/z")).toBe("/p");
    expect(h.api.repoOf("/elsewhere")).toBeNull();
    expect(h.api.gitDecoration("/p/src/deep/A.txt")).toBe("modified");
    // Case is kept: a clean a.txt beside a changed A.txt is not marked.
    expect(h.api.gitDecoration("/p/src/deep/a.txt")).toBeNull();
    expect(h.api.statusEntryOf("/p/src/deep/a.txt")).toBeNull();
    expect(h.api.statusEntryOf("/p/inner/x/y.ts")?.x).toBe("A");
    // A path under an untracked folder entry is untracked though no entry names it.
    expect(h.api.gitDecoration("/p/new/sub/file.md")).toBe("untracked");
    expect(h.api.gitDecoration("/p/newer")).toBeNull();
    expect(h.api.isDirtyFolder("/p/src")).toBe(true);
    expect(h.api.isDirtyFolder("/p/src/deep")).toBe(true);
    expect(h.api.isDirtyFolder("/p")).toBe(false);
    expect(h.api.isDirtyFolder("/p/inner/x")).toBe(true);
    expect(h.api.isDirtyFolder("/p/inner")).toBe(false);
    expect(h.api.store.getState().revision).toBe(2);
    expect(h.marks()).toBe(2);

    // A commit clears the outer repository's marks, the inner one's stay.
    const again = h.api.refreshRepo("/p");
    await h.answer("/p", status([]));
    await again;
    expect(h.api.gitDecoration("/p/src/deep/A.txt")).toBeNull();
    expect(h.api.isDirtyFolder("/p/src")).toBe(false);
    expect(h.api.gitDecoration("/p/inner/x/y.ts")).toBe("added");
  });

  it("keeps the last marks when a status load fails, and lists nothing when the lookup fails", async () => {
    const h = harness();
    const loading = h.api.loadRepos("/p");
    await flush();
    await h.answer("/p", status([entry(" ", "M", "a")]));
    await loading;
    const failing = h.api.refreshRepo("/p");
    expect(h.api.store.getState().byRepo["/p"]?.loading).toBe(true);
    await h.answer("/p", new Error("git no está instalado o no está en el PATH"));
    await failing;
    const repo = h.api.store.getState().byRepo["/p"];
    expect(repo).toMatchObject({ status: null, error: "git no está instalado o no está en el PATH", loading: false });
    expect(h.api.gitDecoration("/p/a")).toBe("modified");

    const broken = createGitStore({ ...harnessDeps(), subrepos: async () => { throw new Error("x"); } });
    await broken.loadRepos("/p");
    expect(broken.store.getState()).toMatchObject({ repos: [], activeRepo: null });
  });

  it("stores only the newest started load of a repository", async () => {
    const h = harness();
    const loading = h.api.loadRepos("/p");
    await flush();
    await h.answer("/p", status([entry(" ", "M", "a")]));
    await loading;
    const stale = h.api.refreshRepo("/p");
    const fresh = h.api.refreshRepo("/p");
    let [first, second] = h.pending.splice(0);
    // The newer one answers first (the commit is in), then the older one with the changes before it.
    second!.resolve(status([]));
    await fresh;
    expect(h.api.store.getState().byRepo["/p"]?.loading).toBe(false);
    first!.resolve(status([entry(" ", "M", "a")]));
    await stale;
    expect(h.api.store.getState().byRepo["/p"]?.status?.entries).toEqual([]);
    expect(h.api.gitDecoration("/p/a")).toBeNull();
    // A stale failure is dropped as well.
    const older = h.api.refreshRepo("/p");
    const newer = h.api.refreshRepo("/p");
    [first, second] = h.pending.splice(0);
    second!.resolve(status([entry("?", "?", "b")]));
    await newer;
    first!.reject(new Error("boom"));
    await older;
    expect(h.api.store.getState().byRepo["/p"]).toMatchObject({ error: null });
    expect(h.api.gitDecoration("/p/b")).toBe("untracked");
  });
});

describe("line counts after the list", () => {
  interface Asked {
    repo: string;
    untracked: string[];
    resolve: (l: StatusLines) => void;
    reject: (e: Error) => void;
  }
  const lines = (stagedAdded: number, unstagedAdded: number): StatusLines => ({ stagedAdded, stagedRemoved: 0, unstagedAdded, unstagedRemoved: 1 });
  const counts = (h: ReturnType<typeof harness>) => {
    const s = h.api.store.getState().byRepo["/p"]?.status;
    return s ? [s.stagedAdded, s.unstagedAdded, s.unstagedRemoved] : null;
  };

  function counted() {
    const asked: Asked[] = [];
    const h = harness();
    const api = createGitStore({
      ...harnessDeps(),
      status: (repo) => new Promise((resolve, reject) => h.pending.push({ repo, resolve, reject })),
      statusLines: (repo, untracked) => new Promise((resolve, reject) => asked.push({ repo, untracked, resolve, reject })),
    });
    return { ...h, api, asked };
  }

  it("shows the list at once, then its counts; the counts of the last load stay until then", async () => {
    const h = counted();
    const loading = h.api.loadRepos("/p");
    await flush();
    // The list answer's own counts are not read: the list came without them.
    await h.answer("/p", { ...status([entry(" ", "M", "a"), entry("?", "?", "nuevo.txt"), entry("?", "?", "carpeta/")]), stagedAdded: 99 });
    await loading;
    expect(h.api.store.getState().byRepo["/p"]?.status?.entries).toHaveLength(3);
    expect(counts(h)).toEqual([0, 0, 0]);
    expect(h.asked.map((a) => [a.repo, a.untracked])).toEqual([["/p", ["nuevo.txt", "carpeta/"]]]);
    h.asked.shift()!.resolve(lines(4, 7));
    await flush();
    expect(counts(h)).toEqual([4, 7, 1]);

    const again = h.api.refreshRepo("/p");
    await h.answer("/p", status([entry(" ", "M", "a"), entry(" ", "M", "b")]));
    await again;
    expect(h.api.store.getState().byRepo["/p"]?.status?.entries).toHaveLength(2);
    expect(counts(h)).toEqual([4, 7, 1]);
    h.asked.shift()!.resolve(lines(4, 9));
    await flush();
    expect(counts(h)).toEqual([4, 9, 1]);
  });

  it("counts one load at a time, the newest only, and keeps the figures when a count fails", async () => {
    const h = counted();
    const loading = h.api.loadRepos("/p");
    await flush();
    await h.answer("/p", status([]));
    await loading;
    // Two more loads land while the first count still runs: one count follows, for the newest.
    for (const path of ["b", "c"]) {
      const load = h.api.refreshRepo("/p");
      await h.answer("/p", status([entry("?", "?", path)]));
      await load;
    }
    expect(h.asked).toHaveLength(1);
    h.asked.shift()!.resolve(lines(1, 1));
    await flush();
    expect(counts(h)).toEqual([0, 0, 0]);
    expect(h.asked.map((a) => a.untracked)).toEqual([["c"]]);
    h.asked.shift()!.resolve(lines(2, 2));
    await flush();
    expect(counts(h)).toEqual([2, 2, 1]);

    const failing = h.api.refreshRepo("/p");
    await h.answer("/p", status([]));
    await failing;
    h.asked.shift()!.reject(new Error("git falló"));
    await flush();
    expect(counts(h)).toEqual([2, 2, 1]);
    expect(h.api.store.getState().byRepo["/p"]?.error).toBeNull();
    // A count that comes after a newer load started is dropped.
    const next = h.api.refreshRepo("/p");
    await h.answer("/p", status([]));
    await next;
    const newer = h.api.refreshRepo("/p");
    h.asked.shift()!.resolve(lines(50, 50));
    await flush();
    expect(counts(h)).toEqual([2, 2, 1]);
    await h.answer("/p", status([]));
    await newer;
    h.asked.shift()!.resolve(lines(3, 3));
    await flush();
    expect(counts(h)).toEqual([3, 3, 1]);
  });
});

function harnessDeps(): GitDeps {
  return {
    subrepos: async () => ["/p"],
    status: async () => status([]),
    toastSuccess: () => {},
    toastError: () => {},
    now: () => 0,
    marksChanged: () => {},
  };
}

describe("refresh debounce", () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  it("loads once after the last call's quiet time", async () => {
    const loads: string[] = [];
    const api = createGitStore({ ...harnessDeps(), status: async (repo) => (loads.push(repo), status([])) });
    await api.loadRepos("/p");
    loads.length = 0;
    for (let i = 0; i < 5; i++) {
      api.scheduleGitRefresh();
      await vi.advanceTimersByTimeAsync(300);
    }
    expect(loads).toEqual([]);
    await vi.advanceTimersByTimeAsync(350);
    expect(loads).toEqual(["/p"]);
  });
});

describe("runGitAction", () => {
  it("runs actions one after another, each finished only after its status reload", async () => {
    const h = harness();
    const loading = h.api.loadRepos("/p");
    await flush();
    await h.answer("/p", status([]));
    await loading;
    const steps: string[] = [];
    const first = h.api.runGitAction("No se pudo commitear", async () => {
      steps.push("first");
      return "hecho";
    }, "Commit creado");
    const second = h.api.runGitAction("No se pudo hacer push", async () => {
      steps.push("second");
      throw new Error("el repo no tiene remotes configurados");
    });
    await flush();
    expect(steps).toEqual(["first"]);
    expect(h.api.store.getState()).toMatchObject({ busy: null, headRevision: 1 });
    // The first action's refresh is still out: the second waits for it.
    await h.answer("/p", status([]));
    expect(await first).toBe("hecho");
    await flush();
    expect(steps).toEqual(["first", "second"]);
    await h.answer("/p", status([]));
    expect(await second).toBeUndefined();
    expect(h.toasts).toEqual(["ok Commit creado", "error No se pudo hacer push: el repo no tiene remotes configurados"]);
    expect(h.api.store.getState().headRevision).toBe(2);
  });

  it("shows the running action's title while it runs", async () => {
    const h = harness();
    let release!: () => void;
    const running = h.api.runGitAction("No se pudo hacer pull", () => new Promise<void>((r) => (release = r)));
    await flush();
    expect(h.api.store.getState().busy).toBe("No se pudo hacer pull");
    release();
    await running;
    expect(h.api.store.getState().busy).toBeNull();
  });
});

describe("process log", () => {
  it("keeps the newest 400 entries with running ids and counts failures until seen", () => {
    let handler!: (p: { tool: string; args: string[]; cwd: string; ok: boolean; ms: number; output: string }) => void;
    let listens = 0;
    const log = createProcLog({ listen: (h) => { listens++; handler = h; }, now: () => 5 });
    log.startProcLog();
    log.startProcLog();
    expect(listens).toBe(1);
    for (let i = 0; i < 401; i++) handler({ tool: "git", args: [String(i)], cwd: "/p", ok: i % 100 !== 0, ms: 1, output: "" });
    const { entries, unseenErrors } = log.store.getState();
    expect(entries).toHaveLength(400);
    expect(entries[0]).toMatchObject({ id: 2, args: ["1"], time: 5 });
    expect(entries[399]).toMatchObject({ id: 401, args: ["400"] });
    expect(unseenErrors).toBe(5);
    log.markSeen();
    expect(log.store.getState().unseenErrors).toBe(0);
    log.clear();
    handler({ tool: "gh", args: [], cwd: "/p", ok: true, ms: 1, output: "" });
    expect(log.store.getState().entries.map((e) => e.id)).toEqual([402]);
  });

  it("hides the fixed options in front of every git call", () => {
    expect(commandLine({ tool: "git", args: ["-c", "core.quotepath=false", "-c", "color.ui=false", "status", "-z"] })).toBe("git status -z");
    expect(commandLine({ tool: "gh", args: ["pr", "list"] })).toBe("gh pr list");
    expect(commandLine({ tool: "git", args: ["-c", "core.quotepath=false", "-c", "user.useConfigOnly=true", "commit", "-m", "x"] }))
      .toBe("git commit -m x");
  });
});
