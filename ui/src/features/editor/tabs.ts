// What an editor tab shows, its identity and its default title.
import { baseName, normalizePath, pathKey } from "../../base/path";

export type TabInput =
  | { kind: "file"; path: string }
  | { kind: "diff"; repo: string; path: string; staged: boolean }
  | { kind: "commit"; repo: string; hash: string }
  // `status` is git's letter for the file in the commit: "A" has no version before it, "D" none after.
  | { kind: "commitFile"; repo: string; hash: string; parent: string; path: string; orig?: string; status?: string }
  | { kind: "review"; sessionId: string }
  | { kind: "pr"; repo: string; number: number }
  | { kind: "prCreate"; repo: string }
  | { kind: "graph"; repo: string }
  | { kind: "chat"; sessionId: string }
  | { kind: "routine"; id: string }
  | { kind: "remote" }
  | { kind: "desktop" }
  | { kind: "accounts" }
  | { kind: "aiReview"; repo: string; scope: "pr" | "changes"; number?: number; title?: string }
  | { kind: "welcome" };

export type TabKind = TabInput["kind"];

export function tabId(input: TabInput): string {
  switch (input.kind) {
    case "file": return `file:${pathKey(input.path)}`;
    case "diff": return `diff:${input.staged ? "s" : "w"}:${pathKey(input.repo)}:${input.path}`;
    case "commit": return `commit:${input.hash}`;
    case "commitFile": return `commitFile:${input.hash}:${input.path}`;
    case "review": return `review:${input.sessionId}`;
    case "pr": return `pr:${input.number}`;
    case "prCreate": return "prCreate";
    case "graph": return `graph:${pathKey(input.repo)}`;
    case "chat": return `chat:${input.sessionId}`;
    case "routine": return `routine:${input.id}`;
    case "aiReview": return `aiReview:${input.scope}:${pathKey(input.repo)}:${input.number ?? ""}`;
    default: return input.kind;
  }
}

export function tabTitle(input: TabInput): string {
  switch (input.kind) {
    case "file": return baseName(input.path);
    case "diff": return `${baseName(input.path)} (${input.staged ? "staged" : "cambios"})`;
    case "commit": return `Commit ${input.hash.slice(0, 7)}`;
    case "commitFile": return `${baseName(input.path)} @ ${input.hash.slice(0, 7)}`;
    case "review": return "Revisión de cambios";
    case "pr": return `PR #${input.number}`;
    case "prCreate": return "Nuevo pull request";
    case "graph": return "Historial";
    case "chat": return "Chat";
    case "routine": return input.id === "new" ? "Nueva rutina" : "Rutina";
    case "remote": return "Conectar el celular";
    case "desktop": return "Control de la PC";
    case "accounts": return "Cuentas de IA";
    case "aiReview": return input.scope === "pr" ? `Revisión IA · PR #${input.number ?? ""}` : "Revisión IA · cambios";
    case "welcome": return "Bienvenida";
  }
}

export const TAB_ICONS: Readonly<Record<Exclude<TabKind, "file">, string>> = Object.freeze({
  diff: "diff",
  commit: "git-commit",
  graph: "git-commit",
  commitFile: "diff-single",
  review: "diff-multiple",
  pr: "git-pull-request",
  prCreate: "git-pull-request",
  chat: "comment-discussion",
  aiReview: "sparkle",
  routine: "calendar",
  remote: "device-mobile",
  desktop: "vm",
  accounts: "account",
  welcome: "home",
});

const RESTORED_KINDS = new Set<TabKind>(["file", "diff", "review", "chat", "graph"]);
export const isRestoredKind = (kind: TabKind): boolean => RESTORED_KINDS.has(kind);

export const fileInput = (path: string): TabInput => ({ kind: "file", path: normalizePath(path) });

// A stored input read back: only the restored kinds, with their fields of the right type.
export function readStoredInput(value: unknown): TabInput | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  const text = (k: string) => typeof v[k] === "string" && v[k] !== "";
  switch (v.kind) {
    case "file": return text("path") ? fileInput(v.path as string) : null;
    case "diff": return text("repo") && text("path") && typeof v.staged === "boolean"
      ? { kind: "diff", repo: v.repo as string, path: v.path as string, staged: v.staged } : null;
    case "review": return text("sessionId") ? { kind: "review", sessionId: v.sessionId as string } : null;
    case "chat": return text("sessionId") ? { kind: "chat", sessionId: v.sessionId as string } : null;
    case "graph": return text("repo") ? { kind: "graph", repo: v.repo as string } : null;
    default: return null;
  }
}
