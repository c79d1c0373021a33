// Pull requests as gh gives them, and the rules the views draw them by. Pure.

/** One row of `gh_pr_list` (the program reduces author and checks). */
export interface PullRequest {
  number: number;
  title: string;
  author: string;
  state: string;
  isDraft: boolean;
  headRefName: string;
  baseRefName: string;
  updatedAt: string;
  url: string;
  additions: number;
  deletions: number;
  reviewDecision: string;
  checks: string;
  isCrossRepository: boolean;
}

export interface GhAuthor {
  login?: string;
}

export interface StatusCheck {
  conclusion?: string | null;
  state?: string | null;
  status?: string | null;
  name?: string;
  context?: string;
  workflowName?: string;
  detailsUrl?: string;
  targetUrl?: string;
}

export interface PrReview {
  author?: GhAuthor | null;
  body?: string;
  state?: string;
  submittedAt?: string;
}

export interface PrComment {
  author?: GhAuthor | null;
  body?: string;
  createdAt?: string;
}

/** `gh_pr_view`'s object, the fields the page reads. */
export interface PrView {
  number: number;
  title: string;
  body?: string;
  author?: GhAuthor | null;
  state: string;
  isDraft: boolean;
  headRefName: string;
  baseRefName: string;
  url: string;
  additions: number;
  deletions: number;
  changedFiles: number;
  createdAt: string;
  reviewDecision?: string;
  statusCheckRollup?: StatusCheck[] | null;
  reviews?: PrReview[] | null;
  comments?: PrComment[] | null;
  labels?: { name: string; color?: string }[] | null;
}

export type PrFilter = "open" | "merged" | "closed" | "all";

/** The user's own: the repository's current branch, not from a fork. */
export const isMine = (pr: Pick<PullRequest, "headRefName" | "isCrossRepository">, branch: string | null): boolean =>
  branch !== null && branch !== "" && pr.headRefName === branch && !pr.isCrossRepository;

export type CheckClass = "success" | "failure" | "neutral" | "pending";

const FAILURES = new Set(["FAILURE", "ERROR", "TIMED_OUT", "CANCELLED", "ACTION_REQUIRED"]);
const NEUTRALS = new Set(["NEUTRAL", "SKIPPED", "STALE"]);

export function checkClass(check: StatusCheck): CheckClass {
  const word = (check.conclusion || check.state || "").toUpperCase();
  if (word === "SUCCESS") return "success";
  if (FAILURES.has(word)) return "failure";
  if (NEUTRALS.has(word)) return "neutral";
  return "pending";
}

export const CHECK_ICONS: Readonly<Record<CheckClass, string>> = Object.freeze({
  success: "pass-filled",
  failure: "error",
  pending: "loading",
  neutral: "circle-slash",
});

/** The checks tab's icon: error when any fails, else loading while any is pending, else pass. */
export function checksIcon(checks: readonly StatusCheck[]): string {
  const classes = checks.map(checkClass);
  if (classes.includes("failure")) return "error";
  if (classes.includes("pending")) return "loading";
  return "pass";
}

export type StateWord = "draft" | "open" | "merged" | "closed";

export const stateWord = (pr: Pick<PrView, "isDraft" | "state">): StateWord =>
  pr.isDraft ? "draft" : (pr.state.toLowerCase() as StateWord);

export const STATE_LOOK: Readonly<Record<StateWord, { icon: string; text: string }>> = Object.freeze({
  open: { icon: "git-pull-request", text: "Abierto" },
  merged: { icon: "git-merge", text: "Mergeado" },
  closed: { icon: "git-pull-request-closed", text: "Cerrado" },
  draft: { icon: "git-pull-request-draft", text: "Borrador" },
});

export function rowIcon(pr: Pick<PullRequest, "state" | "isDraft">): string {
  const state = pr.state.toUpperCase();
  if (state === "MERGED") return "git-merge";
  if (state === "CLOSED") return "git-pull-request-closed";
  return pr.isDraft ? "git-pull-request-draft" : "git-pull-request";
}

/** The label's colour goes into a style: only six hex digits are taken, else the default pill. */
export const labelColor = (color: unknown): string | null =>
  typeof color === "string" && /^[0-9a-fA-F]{6}$/.test(color) ? `#${color}` : null;

// gh's review states and decisions as the page's pills read them.
const REVIEW_WORDS: Readonly<Record<string, string>> = Object.freeze({
  APPROVED: "aprobado",
  CHANGES_REQUESTED: "cambios pedidos",
  REVIEW_REQUIRED: "revisión pendiente",
  COMMENTED: "comentado",
  DISMISSED: "descartado",
  PENDING: "pendiente",
});

/** "CHANGES_REQUESTED" → "cambios pedidos"; a state gh adds later reads as gh writes it, lower-cased. */
export const reviewWord = (value: string): string => REVIEW_WORDS[value.toUpperCase()] ?? value.replace(/_/g, " ").toLowerCase();

/** The merge menu: gh's method and its label. */
export const MERGE_METHODS: ReadonlyArray<{ method: "squash" | "merge" | "rebase"; label: string }> = Object.freeze([
  { method: "squash", label: "Juntar en un commit y mergear" },
  { method: "merge", label: "Mergear con un commit de merge" },
  { method: "rebase", label: "Rebasar y mergear" },
]);

export interface ConversationItem {
  kind: "review" | "comment";
  author: string;
  body: string;
  time: number;
  state?: string;
}

const timeOf = (text: string | undefined) => {
  const t = text ? Date.parse(text) : NaN;
  return Number.isFinite(t) ? t : 0;
};

/** Reviews and comments merged by time, oldest first. */
export function conversation(pr: Pick<PrView, "reviews" | "comments">): ConversationItem[] {
  const items: ConversationItem[] = [
    ...(pr.reviews ?? []).map((r): ConversationItem => ({ kind: "review", author: r.author?.login ?? "", body: r.body ?? "", time: timeOf(r.submittedAt), state: r.state ?? "" })),
    ...(pr.comments ?? []).map((c): ConversationItem => ({ kind: "comment", author: c.author?.login ?? "", body: c.body ?? "", time: timeOf(c.createdAt) })),
  ];
  return items.map((item, i) => [item, i] as const).sort(([a, i], [b, j]) => a.time - b.time || i - j).map(([item]) => item);
}

export type DiffFileStatus = "added" | "deleted" | "renamed" | "modified";

export interface DiffFile {
  file: string;
  oldFile: string;
  patch: string;
  status: DiffFileStatus;
  additions: number;
  deletions: number;
}

// git quotes a name with unusual characters: "a/dir/ñ.txt" with octal escapes inside.
function unquote(path: string): string {
  const text = path.trim();
  if (!(text.length >= 2 && text.startsWith('"') && text.endsWith('"'))) return text;
  const bytes: number[] = [];
  const escapes: Record<string, number> = { n: 10, t: 9, r: 13, '"': 34, "\\": 92, a: 7, b: 8, f: 12, v: 11 };
  const inner = text.slice(1, -1);
  for (let i = 0; i < inner.length; i++) {
    const ch = inner[i]!;
    if (ch === "\\" && i + 1 < inner.length) {
      const next = inner[i + 1]!;
      const octal = /^[0-7]{3}/.exec(inner.slice(i + 1));
      if (octal) {
        bytes.push(parseInt(octal[0], 8));
        i += 3;
        continue;
      }
      if (next in escapes) {
        bytes.push(escapes[next]!);
        i += 1;
        continue;
      }
    }
    bytes.push(...new TextEncoder().encode(ch));
  }
  return new TextDecoder().decode(new Uint8Array(bytes));
}

const dropPrefix = (path: string, prefix: string) => {
  const name = unquote(path);
  return name.startsWith(prefix) ? name.slice(prefix.length) : name;
};

// The two names of a "diff --git a/x b/y" line, quoted or not.
function gitLineNames(line: string): [string, string] | null {
  const rest = line.slice("diff --git ".length);
  const quoted = /^("(?:[^"\\]|\\.)*"|\S+) ("(?:[^"\\]|\\.)*"|.+)$/.exec(rest);
  if (rest.startsWith('"') || rest.endsWith('"')) {
    if (!quoted) return null;
    return [dropPrefix(quoted[1]!, "a/"), dropPrefix(quoted[2]!, "b/")];
  }
  // Unquoted names may hold spaces: split at the " b/" that ends the first name.
  const at = rest.indexOf(" b/");
  if (at < 0) return null;
  return [dropPrefix(rest.slice(0, at), "a/"), rest.slice(at + 3).trim()];
}

/** A multi-file unified diff cut into its files. */
export function splitDiff(text: string): DiffFile[] {
  const pieces = text.split(/^(?=diff --git )/m).filter((piece) => piece.startsWith("diff --git "));
  return pieces.map((patch) => {
    const lines = patch.split("\n");
    const header = gitLineNames(lines[0]!.replace(/\r$/, ""));
    const plus = lines.find((l) => l.startsWith("+++ b/") || l.startsWith('+++ "b/'));
    const minus = lines.find((l) => l.startsWith("--- a/") || l.startsWith('--- "a/'));
    const fromPlus = plus ? dropPrefix(plus.slice(4).replace(/\r$/, ""), "b/") : null;
    const fromMinus = minus ? dropPrefix(minus.slice(4).replace(/\r$/, ""), "a/") : null;
    const file = (fromPlus ?? header?.[1] ?? fromMinus ?? "?").trim();
    const oldFile = (fromMinus ?? header?.[0] ?? file).trim();
    let status: DiffFileStatus = "modified";
    if (lines.some((l) => l.startsWith("new file mode"))) status = "added";
    else if (lines.some((l) => l.startsWith("deleted file mode"))) status = "deleted";
    else if (lines.some((l) => l.startsWith("rename from"))) status = "renamed";
    let additions = 0;
    let deletions = 0;
    for (const l of lines) {
      if (l.startsWith("+") && !l.startsWith("+++")) additions++;
      else if (l.startsWith("-") && !l.startsWith("---")) deletions++;
    }
    return { file, oldFile, patch, status, additions, deletions };
  });
}

/** The number at the end of a new pull request's address, or null. */
export function prNumberFromUrl(url: string): number | null {
  const match = /\/pull\/(\d+)/.exec(url);
  return match ? Number(match[1]) : null;
}

/** `git_default_branch`'s answer as the form's base. */
export const baseFromDefault = (branch: string): string => branch.replace(/^origin\//, "");

/** What `generatePrText` compares against: a remote branch as given, a bare name under origin. */
export const rangeBase = (base: string): string => (base.includes("/") ? base : `origin/${base}`);
