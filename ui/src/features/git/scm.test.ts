import { describe, expect, it } from "vitest";

import type { BranchInfo, CommitDetail, GitIdentity, GitStatus, StatusEntry } from "../../bridge/git";
import { createGitStore } from "./gitStore";
import {
  branchItems, branchNameProblem, commitPlan, createScm, EMPTY_MESSAGE_TEXT, NO_CHANGES_TEXT, NO_MESSAGE_MAKER_TEXT,
  scmLists, type CommitMode, type ScmDeps,
} from "./scm";

const entry = (x: string, y: string, path: string): StatusEntry => ({ x, y, path, orig: null });

describe("commit plan", () => {
  // mode, staged, changes, message -> stop | ask/stage/reuse
  it.each<[CommitMode, number, number, string, string]>([
    ["commit", 1, 0, "", "stop emptyMessage"],
    ["push", 1, 1, "  ", "stop emptyMessage"],
    ["all", 1, 1, "", "stop emptyMessage"],
    ["commit", 0, 0, "m", "stop nothingToCommit"],
    ["push", 0, 0, "m", "stop nothingToCommit"],
    ["all", 0, 0, "m", "stop nothingToCommit"],
    ["commit", 1, 0, "m", "commit"],
    ["commit", 1, 3, "m", "commit"],
    ["commit", 0, 2, "m", "ask stage commit"],
    ["push", 0, 2, "m", "ask stage commit"],
    ["all", 2, 0, "m", "commit"],
    ["all", 2, 3, "m", "stage commit"],
    ["all", 0, 3, "m", "stage commit"],
    ["amend", 0, 0, "", "reuse commit"],
    ["amend", 0, 4, "", "reuse commit"],
    ["amend", 1, 0, "nuevo", "commit"],
    ["amend", 0, 0, "nuevo", "commit"],
  ])("%s with %i staged, %i changed and %j", (mode, staged, changes, message, expected) => {
    const plan = commitPlan(mode, staged, changes, message);
    const shown = plan.stop
      ? `stop ${plan.stop}`
      : [plan.ask && "ask", plan.stageAll && "stage", plan.reuseLastMessage && "reuse", "commit"].filter(Boolean).join(" ");
    expect(shown).toBe(expected);
  });
});

describe("branch names", () => {
  it.each([
    ["   ", "Escribí un nombre"],
    ["", "Escribí un nombre"],
    [" x", "Nombre inválido para git"],
    ["a..b", "Nombre inválido para git"],
    ["a~b", "Nombre inválido para git"],
    ["a^b", "Nombre inválido para git"],
    ["a:b", "Nombre inválido para git"],
    ["a?b", "Nombre inválido para git"],
    ["a*b", "Nombre inválido para git"],
    ["a[b", "Nombre inválido para git"],
    ["a b", "Nombre inválido para git"],
    ["a\tb", "Nombre inválido para git"],
    ["a\\b", "Nombre inválido para git"],
    // Left to the program and git, which answer with their own texts.
    ["-x", null],
    ["x.lock", null],
    ["feature/nueva-cosa", null],
  ])("%j gives %j", (name, problem) => {
    expect(branchNameProblem(name)).toBe(problem);
  });

  it("lists the remote branches without a local twin only, the current one marked", () => {
    const branch = (name: string, remote: boolean, current = false): BranchInfo =>
      ({ name, full: name, remote, current, upstream: null, time: 0, subject: `s ${name}` });
    const items = branchItems([
      branch("main", false, true), branch("feature", false),
      branch("origin/main", true), branch("origin/feature", true), branch("origin/fix", true),
    ]);
    expect(items.map((i) => [i.id, i.group ?? "", i.icon, i.description ?? ""])).toEqual([
      ["__new__", "", "add", ""],
      ["main", "ramas locales", "check", "actual"],
      ["feature", "ramas locales", "git-branch", "s feature"],
      ["origin/fix", "remotas", "cloud", "s origin/fix"],
    ]);
  });
});

it("lists an entry staged on one side and changed on the other in both sections, conflicts apart", () => {
  const status = { entries: [entry("M", "M", "a"), entry("U", "U", "b"), entry("?", "?", "c"), entry("A", " ", "d")] } as GitStatus;
  const lists = scmLists(status);
  expect([lists.conflicts, lists.staged, lists.changes].map((l) => l.map((e) => e.path))).toEqual([["b"], ["a", "d"], ["a", "c"]]);
});

const baseStatus = (entries: StatusEntry[]): GitStatus => ({
  branch: "main", detached: false, upstream: null, gone: false, ahead: 0, behind: 0, entries, truncated: false,
  stagedAdded: 0, stagedRemoved: 0, unstagedAdded: 0, unstagedRemoved: 0,
});

// A repository kept in memory: the runner, the store and the flows are the real ones.
interface HarnessOptions {
  lastCommit?: CommitDetail | Error;
  confirm?: boolean;
  refuse?: boolean;
  // What git knows of who commits (known by default), or the failure of asking.
  identity?: GitIdentity | Error;
  // The refusals of storing an identity, one per try.
  identityRefusals?: string[];
}

function harness(entries: StatusEntry[], options: HarnessOptions = {}) {
  const calls: string[] = [];
  const toasts: string[] = [];
  let current = entries;
  const git = createGitStore({
    subrepos: async () => ["/r"],
    status: async () => baseStatus(current),
    toastSuccess: (text) => toasts.push(`ok ${text}`),
    toastError: (title, detail) => toasts.push(`error ${title}: ${detail}`),
    now: () => 0,
    marksChanged: () => {},
  });
  const deps: ScmDeps = {
    git,
    stageAll: async () => {
      calls.push("stageAll");
      current = current.map((e) => (e.x === "?" ? entry("A", " ", e.path) : entry(e.y === " " ? e.x : e.y, " ", e.path)));
    },
    unstageAll: async () => void calls.push("unstageAll"),
    stage: async (_r, files) => void calls.push(`stage ${files}`),
    unstage: async (_r, files) => void calls.push(`unstage ${files}`),
    discard: async (_r, tracked, untracked) => void calls.push(`discard ${tracked}|${untracked}`),
    identity: async () => {
      if (options.identity instanceof Error) throw options.identity;
      return options.identity ?? { known: true, name: "", email: "" };
    },
    setIdentity: async (_r, name, email, scope) => {
      calls.push(`identity ${name}|${email}|${scope}`);
      const refusal = options.identityRefusals?.shift();
      if (refusal) throw new Error(refusal);
    },
    commit: async (_r, message, amend) => {
      calls.push(`commit ${JSON.stringify(message)} ${amend}`);
      if (options.refuse) throw new Error("no hay nada en el commit: agregá archivos primero");
      current = current.filter((e) => e.y !== " " && e.x === " ");
      return "abc";
    },
    push: async () => {
      calls.push("push");
      return "";
    },
    lastCommit: async () => (options.lastCommit instanceof Error ? undefined : options.lastCommit?.commit),
    commitDetail: async () => {
      if (!options.lastCommit || options.lastCommit instanceof Error) throw options.lastCommit ?? new Error("none");
      return options.lastCommit;
    },
    confirm: async (title) => {
      calls.push(`ask ${title}`);
      return options.confirm ?? true;
    },
    warn: (text) => toasts.push(`warn ${text}`),
    info: (text) => toasts.push(`info ${text}`),
    error: (title, detail) => toasts.push(`error ${title}: ${detail}`),
    reloadFile: (path) => calls.push(`reload ${path}`),
    branches: async () => [],
    checkout: async () => {},
    pick: async () => undefined,
    prompt: async () => undefined,
  };
  const scm = createScm(deps);
  return { git, scm, calls, toasts, ready: () => git.loadRepos("/r") };
}

const detail = (subject: string, body: string): CommitDetail => ({
  commit: { hash: "h1", parents: [], author: "a", email: "e", time: 0, refs: [], subject },
  body, parent: "p", files: [],
});

describe("commit flow", () => {
  it("amends with an empty box by sending the last commit's own message", async () => {
    const h = harness([], { lastCommit: detail("Arreglo del login", "Cuerpo\n\ncon dos párrafos") });
    await h.ready();
    await h.scm.commitFlow("/r", "amend");
    expect(h.calls).toEqual([`commit ${JSON.stringify("Arreglo del login\n\nCuerpo\n\ncon dos párrafos")} true`]);
    expect(h.toasts).toEqual(["ok Commit enmendado"]);
  });

  it("stops amending with a warning when the last message cannot be read", async () => {
    const h = harness([], { lastCommit: new Error("sin commits") });
    await h.ready();
    await h.scm.commitFlow("/r", "amend");
    expect(h.calls).toEqual([]);
    expect(h.toasts).toEqual([`warn ${EMPTY_MESSAGE_TEXT}`]);
  });

  it("asks before staging everything, commits, empties the box and pushes in mode push", async () => {
    const h = harness([entry(" ", "M", "a.txt"), entry("?", "?", "b.txt")]);
    await h.ready();
    h.scm.setDraft("/r", "  mensaje  ");
    await h.scm.commitFlow("/r", "push");
    expect(h.calls).toEqual(["ask No hay nada en el stage", "stageAll", 'commit "mensaje" false', "push"]);
    expect(h.toasts).toEqual(["ok Commit creado", "ok Push listo"]);
    expect(h.scm.draftOf("/r")).toBe("");
  });

  it("changes nothing when staging everything is declined, and keeps the box after a refusal", async () => {
    const declined = harness([entry(" ", "M", "a.txt")], { confirm: false });
    await declined.ready();
    declined.scm.setDraft("/r", "m");
    await declined.scm.commitFlow("/r", "commit");
    expect(declined.calls).toEqual(["ask No hay nada en el stage"]);

    const nothing = harness([]);
    await nothing.ready();
    nothing.scm.setDraft("/r", "m");
    await nothing.scm.commitFlow("/r", "commit");
    expect(nothing.toasts).toEqual([`info ${NO_CHANGES_TEXT}`]);
  });

  it("shows the program's refusal under the commit's title and keeps the message", async () => {
    const h = harness([entry("A", " ", "a.txt")], { refuse: true });
    await h.ready();
    h.scm.setDraft("/r", "m");
    await h.scm.commitFlow("/r", "commit");
    expect(h.toasts).toEqual(["error No se pudo commitear: no hay nada en el commit: agregá archivos primero"]);
    expect(h.scm.draftOf("/r")).toBe("m");
  });
});

describe("who commits", () => {
  const unknown: GitIdentity = { known: false, name: "Ana Sistema", email: "" };
  const asked = async (h: ReturnType<typeof harness>) => {
    for (let i = 0; i < 50 && !h.scm.identity.store.getState().question; i++) await Promise.resolve();
    return h.scm.identity.store.getState().question;
  };

  it("asks before staging anything, stores the answer where chosen, then commits and pushes", async () => {
    const h = harness([entry(" ", "M", "a.txt")], { identity: unknown });
    await h.ready();
    h.scm.setDraft("/r", "primero");
    const flow = h.scm.commitFlow("/r", "push");
    const question = await asked(h);
    expect(question).toMatchObject({ repo: "/r", name: "Ana Sistema", email: "", scope: "global", error: null });
    expect(h.calls).toEqual(["ask No hay nada en el stage"]);
    h.scm.identity.edit({ name: "Ana Pérez", email: "ana@example.com", scope: "repo" });
    await h.scm.identity.submit();
    await flow;
    expect(h.calls).toEqual(["ask No hay nada en el stage", "identity Ana Pérez|ana@example.com|repo", "stageAll", 'commit "primero" false', "push"]);
    expect(h.scm.identity.store.getState().question).toBeNull();
  });

  it("keeps the question open with the refusal, and declining it commits and stages nothing", async () => {
    const refusal = "git no acepta ese nombre o e-mail (dice: name consists only of disallowed characters: .)";
    const h = harness([entry(" ", "M", "a.txt")], { identity: unknown, identityRefusals: [refusal] });
    await h.ready();
    h.scm.setDraft("/r", "m");
    const flow = h.scm.commitFlow("/r", "all");
    await asked(h);
    h.scm.identity.edit({ name: ".", email: "ana@example.com" });
    await h.scm.identity.submit();
    expect(h.scm.identity.store.getState().question).toMatchObject({ name: ".", error: refusal, saving: false });
    h.scm.identity.cancel();
    await flow;
    expect(h.calls).toEqual(["identity .|ana@example.com|global"]);
    expect(h.toasts).toEqual([]);
    expect(h.scm.draftOf("/r")).toBe("m");
  });

  it("commits nothing when git cannot be asked", async () => {
    const h = harness([entry("A", " ", "a.txt")], { identity: new Error("la carpeta no existe: /r") });
    await h.ready();
    h.scm.setDraft("/r", "m");
    await h.scm.commitFlow("/r", "commit");
    expect(h.calls).toEqual([]);
    expect(h.toasts).toEqual(["error No se pudo saber quién firma el commit: la carpeta no existe: /r"]);
  });
});

describe("generated message", () => {
  it("stages everything first when nothing is staged, then fails until a maker is given, then fills the box", async () => {
    const h = harness([entry(" ", "M", "a.txt")]);
    await h.ready();
    await h.scm.generateMessage("/r");
    expect(h.calls).toEqual(["stageAll"]);
    expect(h.toasts).toEqual([`error No se pudo generar el mensaje: ${NO_MESSAGE_MAKER_TEXT}`]);
    expect(h.scm.drafts.getState().generating).toBe(false);

    h.scm.provideCommitMessage(async (repo) => `feat: desde ${repo}`);
    await h.scm.generateMessage("/r");
    expect(h.calls).toEqual(["stageAll"]);
    expect(h.scm.draftOf("/r")).toBe("feat: desde /r");
  });
});

it("discards untracked entries to the trash list and tracked ones to the tracked list, then reloads the file", async () => {
  const h = harness([entry(" ", "M", "a.txt"), entry("?", "?", "n/")]);
  await h.ready();
  await h.scm.discardEntry("/r", entry("?", "?", "n/"), "/r/n");
  await h.scm.discardAll("/r");
  expect(h.calls).toEqual(["ask ¿Borrar n?", "discard |n/", "reload /r/n", "ask Descartar todos los cambios", "discard a.txt|n/"]);
  expect(h.toasts).toEqual(["ok Cambios descartados"]);
});
