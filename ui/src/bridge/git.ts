// The git commands the editor and the explorer use, keys as their rows.
import { invokeCommand } from "./commands";

export interface BlameLine {
  line: number;
  hash: string;
  author: string;
  email: string;
  time: number;
  subject: string;
}

export const gitIgnoreAdd = (worktree: string, patterns: string[]) =>
  invokeCommand<void>("git_ignore_add", { worktree, patterns });
export const gitShowFile = (worktree: string, rev: string, file: string) =>
  invokeCommand<string>("git_show_file", { worktree, rev, file });
// `contents`: the unsaved text to blame instead of the file on disk.
export const gitBlame = (worktree: string, file: string, contents?: string) =>
  invokeCommand<BlameLine[]>("git_blame", contents === undefined ? { worktree, file } : { worktree, file, contents });
