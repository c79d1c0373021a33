// The git store and the process log of this page, and what the editor and the explorer ask of them.
import "./git.css";
import { createStore } from "zustand/vanilla";

import {
  gitBranches, gitCheckout, gitCommit, gitCommitDetail, gitDiscard, gitIdentity, gitLog, gitPush, gitSetIdentity, gitStage,
  gitStageAll, gitStatus, gitStatusLines, gitSubrepos, gitUnstage, gitUnstageAll, PROC_LOG, type ProcLogPayload,
} from "../../bridge/git";
import { listenEvent } from "../../bridge";
import { promptInput, quickPick } from "../quickInput";
import { confirmAction, notify } from "../widgets";
import { createGitStore } from "./gitStore";
import { createProcLog } from "./procLog";
import { createScm } from "./scm";

export type { StatusEntry, GitStatus } from "../../bridge/git";
export {
  createGitStore, computeMarks, entryKind, isChanged, isConflict, isStaged, isUntracked, parseRefName,
  DECORATION_LETTERS, GIT_REFRESH_AFTER_WATCH_MS, GIT_REFRESH_DELAY_MS,
  type GitDecoration, type GitDeps, type GitState, type GitStoreApi, type RefKind, type RepoState,
} from "./gitStore";
export { commandLine, createProcLog, PROC_LOG_LIMIT, type ProcLogApi, type ProcLogEntry, type ProcLogState } from "./procLog";

// Bumped after every recompute of the marks, so views reading them redraw.
export const gitSeam = createStore<{ version: number }>()(() => ({ version: 0 }));

export const git = createGitStore({
  subrepos: gitSubrepos,
  status: (repo) => gitStatus(repo, { lines: false }),
  statusLines: gitStatusLines,
  toastSuccess: (text) => notify.success(text),
  toastError: (title, detail) => notify.error(title, detail),
  now: () => Date.now(),
  marksChanged: () => gitSeam.setState((s) => ({ version: s.version + 1 })),
});

export const gitStore = git.store;
export const {
  loadRepos, refreshRepo, refreshAllRepos, scheduleGitRefresh, bumpHeadRevision, setActiveRepo, repoOf, statusEntryOf,
  gitDecoration, isDirtyFolder, runGitAction, activeStatus,
} = git;

export const procLog = createProcLog({
  listen: (handler) => void listenEvent<ProcLogPayload>(PROC_LOG, handler),
  now: () => Date.now(),
});
export const procLogStore = procLog.store;
export const { startProcLog } = procLog;
export { OutputView } from "./OutputView";
export { createWatcherHookup, GIT_INFO_DELAY_MS, type FsChange, type WatcherHookupDeps } from "./watcherHookup";

let reloadFile: (path: string) => void = () => {};
// The editor hands over its forced reload, which a discarded file's buffer needs.
export function connectScmFiles(reload: (path: string) => void): void {
  reloadFile = reload;
}

export const scm = createScm({
  git,
  stageAll: gitStageAll,
  unstageAll: gitUnstageAll,
  stage: gitStage,
  unstage: gitUnstage,
  discard: gitDiscard,
  commit: gitCommit,
  identity: gitIdentity,
  setIdentity: gitSetIdentity,
  push: gitPush,
  lastCommit: async (repo) => (await gitLog(repo, { limit: 1 }))[0],
  commitDetail: gitCommitDetail,
  confirm: confirmAction,
  warn: (text) => notify.warning(text),
  info: (text) => notify.info(text),
  error: (title, detail) => notify.error(title, detail),
  reloadFile: (path) => reloadFile(path),
  branches: gitBranches,
  checkout: (repo, branch, create) => gitCheckout(repo, branch, create),
  pick: quickPick,
  prompt: promptInput,
});
// The AI texts give the commit box's sparkle button its message with this.
export const { provideCommitMessage, openBranchPicker } = scm;
export {
  branchItems, branchNameProblem, commitMessageOf, commitPlan, createScm, scmLists, NO_MESSAGE_MAKER_TEXT,
  type CommitMessageMaker, type CommitMode, type CommitPlan, type ScmApi, type ScmDeps,
} from "./scm";
export { ScmView, TRUNCATED_TEXT, type ScmHooks } from "./ScmView";
