// What a change on disk or in opencode means for the git state: one status reload per batch of
// events, and the editors' git marks reread when the repository itself changed.
import { GIT_REFRESH_AFTER_WATCH_MS } from "./gitStore";

export const GIT_INFO_DELAY_MS = 600;

export interface FsChange {
  root: string;
  paths: string[];
  // The repository's own files changed (or the watcher overflowed).
  git?: boolean;
}

export interface WatcherHookupDeps {
  scheduleGitRefresh(delayMs?: number): void;
  bumpHeadRevision(): void;
  refreshAllGitInfo(): void;
  // The title of a session of the loaded list ("" without one); undefined for a session not in it.
  sessionTitle(id: string): string | undefined;
  // The user is watching that session's chat in the focused window.
  inFront(id: string): boolean;
  sessionDoneToast(id: string, title: string): void;
  gitInfoDelayMs?: number;
}

export function createWatcherHookup(deps: WatcherHookupDeps) {
  let gitInfoTimer: ReturnType<typeof setTimeout> | undefined;
  const scheduleGitInfo = () => {
    if (gitInfoTimer !== undefined) clearTimeout(gitInfoTimer);
    gitInfoTimer = setTimeout(() => {
      gitInfoTimer = undefined;
      deps.refreshAllGitInfo();
    }, deps.gitInfoDelayMs ?? GIT_INFO_DELAY_MS);
  };
  return {
    onFsChanged(change: FsChange): void {
      deps.scheduleGitRefresh(GIT_REFRESH_AFTER_WATCH_MS);
      if (!change.git) return;
      deps.bumpHeadRevision();
      scheduleGitInfo();
    },
    // opencode's "file.edited".
    onFileEdited(): void {
      deps.scheduleGitRefresh();
    },
    // opencode's "vcs.branch.updated": the editors' bases may have moved too.
    onBranchUpdated(): void {
      deps.scheduleGitRefresh();
      scheduleGitInfo();
    },
    onSessionDone(id: string): void {
      deps.scheduleGitRefresh();
      const title = deps.sessionTitle(id);
      if (title === undefined || deps.inFront(id)) return;
      deps.sessionDoneToast(id, title === "" ? "sesión" : title);
    },
  };
}
