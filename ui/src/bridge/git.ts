// The git and gh commands, keys as their rows. The answers' snake_case keys become the interface's
// names here, once; an absent optional argument is left out of the call.
import { normalizePath } from "../base/path";
import { invokeCommand } from "./commands";

export interface BlameLine {
  line: number;
  hash: string;
  author: string;
  email: string;
  time: number;
  subject: string;
}

export interface StatusEntry {
  // Porcelain columns: index and worktree ("?" "?" for untracked).
  x: string;
  y: string;
  // Relative to the repository, "/" separators; an untracked folder reported as one entry ends in "/".
  path: string;
  // The source of a rename or copy.
  orig: string | null;
}

export interface GitStatus {
  branch: string; // "HEAD" when detached
  detached: boolean;
  upstream: string | null;
  gone: boolean;
  ahead: number;
  behind: number;
  entries: StatusEntry[];
  truncated: boolean;
  stagedAdded: number;
  stagedRemoved: number;
  unstagedAdded: number;
  unstagedRemoved: number;
}

export interface BranchInfo {
  name: string;
  full: string;
  remote: boolean;
  current: boolean;
  upstream: string | null;
  time: number;
  subject: string;
}

export interface CommitInfo {
  hash: string;
  parents: string[];
  author: string;
  email: string;
  time: number;
  refs: string[];
  subject: string;
}

export interface ChangedFile {
  path: string;
  orig: string | null;
  status: string;
  additions: number;
  deletions: number;
}

export interface CommitDetail {
  commit: CommitInfo;
  body: string;
  parent: string;
  files: ChangedFile[];
}

export interface DiffContext {
  stat: string;
  log: string;
  diff: string;
  truncated: boolean;
}

export interface ChangesContext {
  stat: string;
  diff: string;
  untracked: string[];
  truncated: boolean;
}

/** Whether git has a name and an e-mail it was given; when not, what to start the question with. */
export interface GitIdentity {
  known: boolean;
  name: string;
  email: string;
}

/** Where a name and an e-mail are stored: git's global configuration, or the repository's own. */
export type IdentityScope = "global" | "repo";

export interface GhStatus {
  installed: boolean;
  authenticated: boolean;
  message: string;
}

export interface PrCreateRequest {
  repo: string;
  title: string;
  body: string;
  base?: string;
  draft: boolean;
}

interface WireEntry {
  path: string;
  orig?: string | null;
  index: string;
  worktree: string;
}

interface WireStatus {
  branch: string;
  detached: boolean;
  upstream?: string | null;
  gone: boolean;
  ahead: number;
  behind: number;
  entries: WireEntry[];
  truncated: boolean;
  staged_added: number;
  staged_removed: number;
  unstaged_added: number;
  unstaged_removed: number;
}

export function statusFromWire(wire: WireStatus): GitStatus {
  return {
    branch: wire.branch,
    detached: wire.detached,
    upstream: wire.upstream ?? null,
    gone: wire.gone,
    ahead: wire.ahead,
    behind: wire.behind,
    entries: wire.entries.map((e) => ({ x: e.index, y: e.worktree, path: e.path, orig: e.orig ?? null })),
    truncated: wire.truncated,
    stagedAdded: wire.staged_added,
    stagedRemoved: wire.staged_removed,
    unstagedAdded: wire.unstaged_added,
    unstagedRemoved: wire.unstaged_removed,
  };
}

const orNull = <T extends { orig?: string | null; upstream?: string | null }>(value: T, key: "orig" | "upstream") =>
  ({ ...value, [key]: value[key] ?? null });

// Drops the keys whose value is undefined, so the program sees them as not given.
function given(args: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(args).filter(([, v]) => v !== undefined));
}

// With `lines` false the list comes without waiting for the line counts (all four 0); gitStatusLines
// gives them.
export const gitStatus = async (worktree: string, options: { lines?: boolean } = {}) =>
  statusFromWire(await invokeCommand<WireStatus>("git_status", given({ worktree, lines: options.lines })));

export type StatusLines = Pick<GitStatus, "stagedAdded" | "stagedRemoved" | "unstagedAdded" | "unstagedRemoved">;
// `untracked`: the paths of the status's untracked entries, in its order.
export const gitStatusLines = async (worktree: string, untracked: string[]): Promise<StatusLines> => {
  const wire = await invokeCommand<Pick<WireStatus, "staged_added" | "staged_removed" | "unstaged_added" | "unstaged_removed">>(
    "git_status_lines", { worktree, untracked });
  return {
    stagedAdded: wire.staged_added,
    stagedRemoved: wire.staged_removed,
    unstagedAdded: wire.unstaged_added,
    unstagedRemoved: wire.unstaged_removed,
  };
};

export interface LogOptions {
  limit?: number;
  skip?: number;
  all?: boolean;
  file?: string;
}
export const gitLog = (worktree: string, options: LogOptions = {}) =>
  invokeCommand<CommitInfo[]>("git_log", given({ worktree, ...options }));
export const gitCommitDetail = async (worktree: string, hash: string): Promise<CommitDetail> => {
  const detail = await invokeCommand<CommitDetail>("git_commit_detail", { worktree, hash });
  return { ...detail, files: detail.files.map((f) => orNull(f, "orig")) };
};
// `rev` "" reads the index.
export const gitShowFile = (worktree: string, rev: string, file: string) =>
  invokeCommand<string>("git_show_file", { worktree, rev, file });
export const gitShowFileBase64 = (worktree: string, rev: string, file: string) =>
  invokeCommand<string>("git_show_file_base64", { worktree, rev, file });
export const gitBranches = async (worktree: string) =>
  (await invokeCommand<BranchInfo[]>("git_branches", { worktree })).map((b) => orNull(b, "upstream"));
export const gitCheckout = (worktree: string, branch: string, create = false, from?: string) =>
  invokeCommand<void>("git_checkout", given({ worktree, branch, create, from }));
export const gitSubrepos = async (worktree: string) =>
  (await invokeCommand<string[]>("git_subrepos", { worktree })).map(normalizePath);
// `files` relative to the repository.
export const gitStage = (worktree: string, files: string[]) => invokeCommand<void>("git_stage", { worktree, files });
export const gitStageAll = (worktree: string) => invokeCommand<void>("git_stage_all", { worktree });
export const gitUnstage = (worktree: string, files: string[]) => invokeCommand<void>("git_unstage", { worktree, files });
export const gitUnstageAll = (worktree: string) => invokeCommand<void>("git_unstage_all", { worktree });
export const gitDiscard = (worktree: string, tracked: string[], untracked: string[]) =>
  invokeCommand<void>("git_discard", { worktree, tracked, untracked });
export const gitApplyPatch = (worktree: string, patch: string, cached: boolean, reverse: boolean) =>
  invokeCommand<void>("git_apply_patch", { worktree, patch, cached, reverse });
export const gitIgnoreAdd = (worktree: string, patterns: string[]) =>
  invokeCommand<void>("git_ignore_add", { worktree, patterns });
export const gitCommit = (worktree: string, message: string, amend = false) =>
  invokeCommand<string>("git_commit", { worktree, message, amend });
export const gitIdentity = (worktree: string) => invokeCommand<GitIdentity>("git_identity", { worktree });
export const gitSetIdentity = (worktree: string, name: string, email: string, scope: IdentityScope) =>
  invokeCommand<void>("git_set_identity", { worktree, name, email, scope });
export const gitPush = (worktree: string, force = false) => invokeCommand<string>("git_push", { worktree, force });
export const gitPull = (worktree: string) => invokeCommand<string>("git_pull", { worktree });
export const gitFetch = (worktree: string) => invokeCommand<string>("git_fetch", { worktree });
export const gitStash = (worktree: string, pop: boolean) => invokeCommand<string>("git_stash", { worktree, pop });
// `contents`: the unsaved text to blame instead of the file on disk.
export const gitBlame = (worktree: string, file: string, contents?: string) =>
  invokeCommand<BlameLine[]>("git_blame", given({ worktree, file, contents }));
export const gitDefaultBranch = (worktree: string) => invokeCommand<string>("git_default_branch", { worktree });
export const gitStagedContext = (worktree: string) => invokeCommand<DiffContext>("git_staged_context", { worktree });
export const gitRangeContext = (worktree: string, base: string) =>
  invokeCommand<DiffContext>("git_range_context", { worktree, base });
export const gitChangesContext = (worktree: string) => invokeCommand<ChangesContext>("git_changes_context", { worktree });

// gh's answers pass through as the program gives them; their readers type them.
export const ghStatus = (repo: string) => invokeCommand<GhStatus>("gh_status", { repo });
export const ghPrList = <T = unknown>(repo: string, state = "open") => invokeCommand<T[]>("gh_pr_list", { repo, state });
export const ghPrView = <T = unknown>(repo: string, number: number) => invokeCommand<T>("gh_pr_view", { repo, number });
export const ghPrDiff = (repo: string, number: number) => invokeCommand<string>("gh_pr_diff", { repo, number });
export const ghPrCreate = (request: PrCreateRequest) =>
  invokeCommand<string>("gh_pr_create", { request: given({ ...request }) });
export const ghPrMerge = (repo: string, number: number, method: string, deleteBranch: boolean) =>
  invokeCommand<string>("gh_pr_merge", { repo, number, method, deleteBranch });
export const ghPrCheckout = (repo: string, number: number) => invokeCommand<string>("gh_pr_checkout", { repo, number });
export const ghPrComment = (repo: string, number: number, body: string) =>
  invokeCommand<string>("gh_pr_comment", { repo, number, body });
export const ghPrReview = (repo: string, number: number, action: string, body: string) =>
  invokeCommand<string>("gh_pr_review", { repo, number, action, body });
export const ghPrReady = (repo: string, number: number) => invokeCommand<string>("gh_pr_ready", { repo, number });

export const PROC_LOG = "proc://log";

export interface ProcLogPayload {
  tool: string;
  args: string[];
  cwd: string;
  ok: boolean;
  ms: number;
  output: string;
}
