// What the source control view does beyond the store: the commit flow and its decisions, the message
// drafts, the generated message, discarding, and the branch picker's items and names.
import { createStore } from "zustand/vanilla";

import { visibleName } from "../../base/fileName";
import { baseName, pathKey } from "../../base/path";
import { countText } from "../../base/plural";
import { errorText } from "../../base/errors";
import type { BranchInfo, CommitDetail, CommitInfo, GitStatus, StatusEntry } from "../../bridge/git";
import type { PickItem } from "../quickInput";
import { isChanged, isConflict, isStaged, isUntracked, type GitStoreApi } from "./gitStore";
import { createIdentityAsk, type IdentityDeps } from "./identityAsk";

export type CommitMode = "commit" | "push" | "all" | "amend";

export const EMPTY_MESSAGE_TEXT = "Escribí un mensaje de commit (o generalo con ✦)";
export const NO_CHANGES_TEXT = "No hay cambios para commitear";

export interface CommitPlan {
  // Why the flow stops before doing anything.
  stop?: "emptyMessage" | "nothingToCommit";
  // Ask before staging everything (nothing staged in a plain commit).
  ask: boolean;
  stageAll: boolean;
  // Amend with an empty box: the last commit's own message is sent again.
  reuseLastMessage: boolean;
}

export function commitPlan(mode: CommitMode, staged: number, changes: number, message: string): CommitPlan {
  const plan: CommitPlan = { ask: false, stageAll: false, reuseLastMessage: false };
  const empty = message.trim() === "";
  if (empty && mode !== "amend") return { ...plan, stop: "emptyMessage" };
  if (mode === "all" || (staged === 0 && mode !== "amend")) {
    if (changes === 0 && staged === 0) return { ...plan, stop: "nothingToCommit" };
    if (changes > 0) {
      plan.stageAll = true;
      plan.ask = mode !== "all";
    }
  }
  plan.reuseLastMessage = empty && mode === "amend";
  return plan;
}

export interface ScmLists {
  conflicts: StatusEntry[];
  staged: StatusEntry[];
  changes: StatusEntry[];
}

// An entry with both a staged and an unstaged side shows in both lists.
export function scmLists(status: GitStatus | null): ScmLists {
  const lists: ScmLists = { conflicts: [], staged: [], changes: [] };
  for (const entry of status?.entries ?? []) {
    if (isConflict(entry)) lists.conflicts.push(entry);
    else {
      if (isStaged(entry)) lists.staged.push(entry);
      if (isChanged(entry)) lists.changes.push(entry);
    }
  }
  return lists;
}

// The text `git commit -m` gets to keep a commit's message as it was.
export const commitMessageOf = (detail: Pick<CommitDetail, "body" | "commit">) =>
  detail.body.trim() === "" ? detail.commit.subject : `${detail.commit.subject}\n\n${detail.body}`;

export const INVALID_BRANCH_TEXT = "Nombre inválido para git";
export const EMPTY_BRANCH_TEXT = "Escribí un nombre";

// What the picker refuses before git sees the name; the rest (a leading "-", ".lock") the program and git judge.
export function branchNameProblem(value: string): string | null {
  if (value.trim() === "") return EMPTY_BRANCH_TEXT;
  if (/\s/.test(value) || value.includes("..") || /[~^:?*[\\]/.test(value)) return INVALID_BRANCH_TEXT;
  return null;
}

export const NEW_BRANCH_ID = "__new__";

export function branchItems(branches: readonly BranchInfo[]): PickItem[] {
  const local = branches.filter((b) => !b.remote);
  const localNames = new Set(local.map((b) => b.name));
  const items: PickItem[] = [{ id: NEW_BRANCH_ID, label: "Crear rama nueva…", icon: "add" }];
  for (const b of local) {
    items.push({
      id: b.name, label: b.name, description: b.current ? "actual" : b.subject,
      icon: b.current ? "check" : "git-branch", group: "ramas locales",
    });
  }
  for (const b of branches) {
    if (!b.remote || localNames.has(b.name.slice(b.name.indexOf("/") + 1))) continue;
    items.push({ id: b.name, label: b.name, description: b.subject, icon: "cloud", group: "remotas" });
  }
  return items;
}

// Until the AI texts are wired in, asking for a message fails with this text.
export const NO_MESSAGE_MAKER_TEXT = "La generación de mensajes con IA todavía no está disponible";

export type CommitMessageMaker = (repo: string) => Promise<string>;

export interface ScmDeps extends Pick<IdentityDeps, "identity" | "setIdentity"> {
  git: GitStoreApi;
  stageAll(repo: string): Promise<void>;
  unstageAll(repo: string): Promise<void>;
  stage(repo: string, files: string[]): Promise<void>;
  unstage(repo: string, files: string[]): Promise<void>;
  discard(repo: string, tracked: string[], untracked: string[]): Promise<void>;
  commit(repo: string, message: string, amend: boolean): Promise<string>;
  push(repo: string, force: boolean): Promise<string>;
  lastCommit(repo: string): Promise<CommitInfo | undefined>;
  commitDetail(repo: string, hash: string): Promise<CommitDetail>;
  confirm(title: string, message: string, button: string, danger: boolean): Promise<boolean>;
  warn(text: string): void;
  info(text: string): void;
  error(title: string, detail: string): void;
  // The file's editor buffer follows the disk after a discard.
  reloadFile(path: string): void;
  branches(repo: string): Promise<BranchInfo[]>;
  checkout(repo: string, branch: string, create: boolean): Promise<void>;
  pick(items: PickItem[], options: { title: string; placeholder: string }): Promise<PickItem | undefined>;
  prompt(options: { title: string; placeholder: string; validate(text: string): string | null }): Promise<string | undefined>;
}

export function createScm(deps: ScmDeps) {
  const { git } = deps;
  // Message box texts by repository, for the page's life.
  const drafts = createStore<{ byRepo: Record<string, string>; generating: boolean }>()(() => ({ byRepo: {}, generating: false }));
  let makeMessage: CommitMessageMaker = () => Promise.reject(new Error(NO_MESSAGE_MAKER_TEXT));
  const identity = createIdentityAsk(deps);

  const draftOf = (repo: string) => drafts.getState().byRepo[pathKey(repo)] ?? "";
  const setDraft = (repo: string, text: string) =>
    drafts.setState((s) => ({ byRepo: { ...s.byRepo, [pathKey(repo)]: text } }));
  const statusOf = (repo: string): GitStatus | null => git.store.getState().byRepo[pathKey(repo)]?.status ?? null;

  async function lastMessage(repo: string): Promise<string> {
    const last = await deps.lastCommit(repo);
    if (!last) throw new Error("no hay commits");
    return commitMessageOf(await deps.commitDetail(repo, last.hash));
  }

  async function commitFlow(repo: string, mode: CommitMode): Promise<void> {
    const lists = scmLists(statusOf(repo));
    const typed = draftOf(repo).trim();
    const plan = commitPlan(mode, lists.staged.length, lists.changes.length, typed);
    if (plan.stop === "emptyMessage") return deps.warn(EMPTY_MESSAGE_TEXT);
    if (plan.stop === "nothingToCommit") return deps.info(NO_CHANGES_TEXT);
    if (plan.ask && !(await deps.confirm("No hay nada en el stage", "¿Querés commitear todos los cambios?", "Commitear todo", false))) return;
    let message = typed;
    if (plan.reuseLastMessage) {
      try {
        message = await lastMessage(repo);
      } catch {
        return deps.warn(EMPTY_MESSAGE_TEXT);
      }
    }
    // Asked before anything changes, so a declined question leaves the stage as it was.
    if (!(await identity.ensureIdentity(repo))) return;
    if (plan.stageAll) {
      let staged = false;
      await git.runGitAction("No se pudo pasar al stage", async () => {
        await deps.stageAll(repo);
        staged = true;
      });
      if (!staged) return;
    }
    const amend = mode === "amend";
    const hash = await git.runGitAction("No se pudo commitear", () => deps.commit(repo, message, amend), amend ? "Commit enmendado" : "Commit creado");
    if (hash === undefined) return;
    setDraft(repo, "");
    if (mode === "push") await git.runGitAction("No se pudo hacer push", () => deps.push(repo, false), "Push listo");
  }

  async function generateMessage(repo: string): Promise<void> {
    drafts.setState({ generating: true });
    try {
      const lists = scmLists(statusOf(repo));
      if (lists.staged.length === 0 && lists.changes.length > 0) {
        await deps.stageAll(repo);
        await git.refreshAllRepos();
      }
      setDraft(repo, await makeMessage(repo));
    } catch (failure) {
      deps.error("No se pudo generar el mensaje", errorText(failure));
    } finally {
      drafts.setState({ generating: false });
    }
  }

  async function discardEntry(repo: string, entry: StatusEntry, absolute: string): Promise<void> {
    const name = visibleName(baseName(entry.path.replace(/\/$/, "")));
    const untracked = isUntracked(entry);
    const ok = untracked
      ? await deps.confirm(`¿Borrar ${name}?`, "Es un archivo nuevo sin trackear: va a la papelera.", "Borrar", true)
      : await deps.confirm(`¿Descartar los cambios de ${name}?`, "Se pierden los cambios sin stage de este archivo.", "Descartar", true);
    if (!ok) return;
    await git.runGitAction("No se pudo descartar", () =>
      deps.discard(repo, untracked ? [] : [entry.path], untracked ? [entry.path] : []));
    deps.reloadFile(absolute);
  }

  async function discardAll(repo: string): Promise<void> {
    const { changes } = scmLists(statusOf(repo));
    if (changes.length === 0) return;
    const ok = await deps.confirm("Descartar todos los cambios",
      `Se pierden los cambios sin stage de ${countText(changes.length, "archivo", "archivos")} (los nuevos van a la papelera).`, "Descartar todo", true);
    if (!ok) return;
    const untracked = changes.filter(isUntracked).map((e) => e.path);
    const tracked = changes.filter((e) => !isUntracked(e)).map((e) => e.path);
    await git.runGitAction("No se pudo descartar", () => deps.discard(repo, tracked, untracked), "Cambios descartados");
  }

  async function openBranchPicker(repo: string): Promise<void> {
    let branches: BranchInfo[];
    try {
      branches = await deps.branches(repo);
    } catch (failure) {
      return deps.error("No se pudieron listar las ramas", errorText(failure));
    }
    const chosen = await deps.pick(branchItems(branches), { title: "Cambiar de rama", placeholder: "Elegí o buscá una rama" });
    if (!chosen) return;
    if (chosen.id !== NEW_BRANCH_ID) {
      await git.runGitAction("No se pudo cambiar de rama", () => deps.checkout(repo, chosen.id, false), `Ahora en ${chosen.id}`);
      return;
    }
    const typed = await deps.prompt({ title: "Nueva rama", placeholder: "nombre-de-la-rama", validate: branchNameProblem });
    if (typed === undefined || branchNameProblem(typed) !== null) return;
    const name = typed.trim();
    await git.runGitAction("No se pudo crear la rama", () => deps.checkout(repo, name, true), `Rama ${name} creada`);
  }

  return {
    drafts,
    identity,
    openBranchPicker,
    draftOf,
    setDraft,
    commitFlow,
    generateMessage,
    discardEntry,
    discardAll,
    stageAll: (repo: string) => git.runGitAction("No se pudo pasar al stage", () => deps.stageAll(repo)),
    unstageAll: (repo: string) => git.runGitAction("No se pudo sacar del stage", () => deps.unstageAll(repo)),
    stage: (repo: string, path: string) => git.runGitAction("No se pudo pasar al stage", () => deps.stage(repo, [path])),
    unstage: (repo: string, path: string) => git.runGitAction("No se pudo sacar del stage", () => deps.unstage(repo, [path])),
    // The AI texts give the sparkle button its message; until then it fails with NO_MESSAGE_MAKER_TEXT.
    provideCommitMessage(maker: CommitMessageMaker): void {
      makeMessage = maker;
    },
  };
}

export type ScmApi = ReturnType<typeof createScm>;
