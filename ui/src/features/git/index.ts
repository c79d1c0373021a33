// What the editor and the explorer ask of the git store. Until the repositories are followed it answers
// nothing: no repository, no status entry, no decoration, no changed folders.
import { createStore } from "zustand/vanilla";

export type GitDecoration = "modified" | "added" | "deleted" | "untracked" | "renamed" | "conflict";

export interface StatusEntry {
  // Porcelain columns: index and worktree ("?" "?" for untracked).
  x: string;
  y: string;
  path: string;
}

export const DECORATION_LETTERS: Readonly<Record<GitDecoration, string>> = Object.freeze({
  modified: "M",
  added: "A",
  deleted: "D",
  untracked: "U",
  renamed: "R",
  conflict: "!",
});

// Bumped whenever an answer below may have changed, so views redraw.
export const gitSeam = createStore<{ version: number }>()(() => ({ version: 0 }));

// The repository holding `path` (the longest one containing it by whole segments), or null.
export function repoOf(_path: string): string | null {
  return null;
}

export function statusEntryOf(_path: string): StatusEntry | null {
  return null;
}

export function gitDecoration(_path: string): GitDecoration | null {
  return null;
}

// Path keys of folders that hold changed files.
export function isDirtyFolder(_path: string): boolean {
  return false;
}
