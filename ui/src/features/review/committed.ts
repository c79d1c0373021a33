// Which of a session's changed files hold no change git does not have: their text on disk is HEAD's, so a
// commit took what the session did (or it was put back). Such a file has nothing left to review.
import { pathKey, relativePath } from "../../base/path";
import type { ReviewFile } from "../../base/review";
import type { GitStatus } from "../../bridge/git";

export interface CommittedDeps {
  repoOf(abs: string): string | null;
  status(repo: string): Promise<Pick<GitStatus, "entries" | "truncated">>;
  readFile(abs: string): Promise<{ content: string; bom: boolean }>;
  /** True when a commit up to HEAD names the file, `rel` relative to the repository; a file git ignores answers false. */
  inHistory(repo: string, rel: string): Promise<boolean>;
  /** HEAD's copy of the file. */
  showHead(repo: string, rel: string): Promise<string>;
}

const BOM = "\uFEFF";

// Named by the status, itself or inside an untracked folder it lists.
function listed(status: Pick<GitStatus, "entries">, repo: string, abs: string): boolean {
  const key = pathKey(relativePath(repo, abs));
  return status.entries.some((e) => {
    const entry = pathKey(e.path);
    return entry === key || (e.path.endsWith("/") && key.startsWith(`${entry}/`));
  });
}

/**
 * The `abs` keys (`pathKey`) of the files whose disk text is exactly HEAD's. The status is asked afresh, once
 * per repository, so a file the agent has just changed is never taken for committed; HEAD is read only for
 * files the status does not name and git's history knows. Any failure counts the file as not committed: it
 * stays offered.
 */
export async function committedFiles(files: readonly ReviewFile[], deps: CommittedDeps): Promise<Set<string>> {
  const byRepo = new Map<string, ReviewFile[]>();
  for (const file of files) {
    const repo = deps.repoOf(file.abs);
    if (repo === null) continue;
    const inRepo = byRepo.get(repo);
    if (inRepo) inRepo.push(file);
    else byRepo.set(repo, [file]);
  }
  const done = new Set<string>();
  await Promise.all([...byRepo].map(async ([repo, inRepo]) => {
    const status = await deps.status(repo).catch(() => null);
    if (!status || status.truncated) return;
    await Promise.all(inRepo.filter((f) => !listed(status, repo, f.abs)).map(async (file) => {
      // A file gone from the disk, or one HEAD holds no copy of, has a change to show. Asking HEAD for a file it
      // never had (one git ignores) would only fail, and count as a git error.
      const rel = relativePath(repo, file.abs);
      const disk = await deps.readFile(file.abs).catch(() => null);
      const known = disk !== null && (await deps.inHistory(repo, rel).catch(() => false));
      const head = known ? await deps.showHead(repo, rel).catch(() => null) : null;
      if (disk && head !== null && (disk.bom ? BOM : "") + disk.content === head) done.add(pathKey(file.abs));
    }));
  }));
  return done;
}
