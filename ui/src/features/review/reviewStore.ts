// The open review tabs: each session's changed files (loaded while opencode is connected and the
// session idle), the selected file and the reviewed marks kept per session.
import { createStore, type StoreApi } from "zustand/vanilla";

import { collectReviewFiles, settledFile, type ReviewFile, type ReviewMessage, type SettledFile } from "../../base/review";
import { pathKey } from "../../base/path";
import { REVIEW_FALLBACK, reviewKey } from "../../base/storageKeys";

export interface SessionReview {
  /** Null until the first load answered. */
  files: ReviewFile[] | null;
  /** How many changed files the list leaves out because git has all their changes. */
  committed: number;
  loading: boolean;
  error: string | null;
  selected: string | null;
  marks: Readonly<Record<string, boolean>>;
}

export interface ReviewState {
  sessions: Readonly<Record<string, SessionReview>>;
  /** Per session, the files the review saved, by `rel`; kept after the tab closes, for the session's counts. */
  settled: Readonly<Record<string, Readonly<Record<string, SettledFile>>>>;
}

export interface ReviewDeps {
  /** Every message of the session, raising on HTTP errors. */
  readMessages(sessionId: string): Promise<ReviewMessage[]>;
  project(): string | null;
  connected(): boolean;
  sessionStatus(sessionId: string): string;
  /** Calls `listener` after any change of the project, the connection or the session statuses. */
  watch(listener: () => void): () => void;
  load<T>(name: string, fallback: T): T;
  save(name: string, value: unknown): void;
  errorText(failure: unknown): string;
  /** The `pathKey`s of the files whose every change is committed, which the list leaves out. */
  committed?(files: readonly ReviewFile[]): Promise<Set<string>>;
}

export interface ReviewApi {
  store: StoreApi<ReviewState>;
  /** Starts following the session for a shown tab; the answer stops it. */
  open(sessionId: string): () => void;
  load(sessionId: string): Promise<void>;
  select(sessionId: string, rel: string): void;
  setReviewed(sessionId: string, rel: string, reviewed: boolean): void;
  /** Records what a save left of the entry's changes. */
  settle(sessionId: string, file: ReviewFile, before: string, text: string): void;
}

const readMarks = (value: unknown): Record<string, boolean> => {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return {};
  return Object.fromEntries(Object.entries(value).filter(([, flag]) => typeof flag === "boolean")) as Record<string, boolean>;
};

// After marking `rel`, the first unreviewed file after it, else the first before it; null when none is left.
export function nextUnreviewed(files: readonly ReviewFile[], marks: Readonly<Record<string, boolean>>, rel: string): string | null {
  const at = files.findIndex((f) => f.rel === rel);
  const open = (f: ReviewFile) => !marks[f.rel];
  return files.slice(at + 1).find(open)?.rel ?? files.slice(0, Math.max(0, at)).find(open)?.rel ?? null;
}

export function createReview(deps: ReviewDeps): ReviewApi {
  const store = createStore<ReviewState>()(() => ({ sessions: {}, settled: {} }));
  const followers = new Map<string, { count: number; stop: () => void }>();
  const requests = new Map<string, number>();

  const get = (id: string) => store.getState().sessions[id];
  const patch = (id: string, change: Partial<SessionReview>) => {
    const current = get(id);
    if (current) store.setState((s) => ({ sessions: { ...s.sessions, [id]: { ...current, ...change } } }));
  };

  async function load(id: string): Promise<void> {
    if (!get(id) || deps.project() === null) return;
    const ticket = (requests.get(id) ?? 0) + 1;
    requests.set(id, ticket);
    patch(id, { loading: true });
    try {
      const messages = await deps.readMessages(id);
      if (requests.get(id) !== ticket) return;
      const changed = collectReviewFiles(messages, deps.project() ?? "");
      const committed = (await deps.committed?.(changed)) ?? new Set<string>();
      if (requests.get(id) !== ticket) return;
      const files = changed.filter((f) => !committed.has(pathKey(f.abs)));
      const selected = get(id)?.selected;
      const kept = files.some((f) => f.rel === selected) ? selected! : (files[0]?.rel ?? null);
      patch(id, { files, committed: changed.length - files.length, loading: false, error: null, selected: kept });
    } catch (failure) {
      if (requests.get(id) === ticket) patch(id, { loading: false, error: deps.errorText(failure) });
    }
  }

  function open(id: string): () => void {
    const existing = followers.get(id);
    if (existing) existing.count++;
    else {
      store.setState((s) => ({
        sessions: { ...s.sessions, [id]: { files: null, committed: 0, loading: false, error: null, selected: null, marks: readMarks(deps.load(reviewKey(id), REVIEW_FALLBACK)) } },
      }));
      // Loads when the tab opens and after every change of the project, the connection or the session's
      // status that leaves all three ready; while the agent works the list stays as it was.
      let gate = "";
      const follow = () => {
        const project = deps.project();
        const status = deps.sessionStatus(id);
        const next = `${project ?? ""}\n${deps.connected()}\n${status}`;
        if (next === gate) return;
        gate = next;
        if (project !== null && deps.connected() && status === "idle") void load(id);
      };
      const unwatch = deps.watch(follow);
      followers.set(id, { count: 1, stop: unwatch });
      follow();
    }
    let closed = false;
    return () => {
      if (closed) return;
      closed = true;
      const f = followers.get(id);
      if (!f || --f.count > 0) return;
      f.stop();
      followers.delete(id);
      requests.delete(id);
      store.setState((s) => {
        const { [id]: _gone, ...rest } = s.sessions;
        return { sessions: rest };
      });
    };
  }

  function select(id: string, rel: string): void {
    patch(id, { selected: rel });
  }

  function setReviewed(id: string, rel: string, reviewed: boolean): void {
    const current = get(id);
    if (!current) return;
    const marks = { ...current.marks, [rel]: reviewed };
    deps.save(reviewKey(id), marks);
    const change: Partial<SessionReview> = { marks };
    if (reviewed && current.files) {
      const next = nextUnreviewed(current.files, marks, rel);
      if (next !== null) change.selected = next;
    }
    patch(id, change);
  }

  function settle(id: string, file: ReviewFile, before: string, text: string): void {
    store.setState((s) => ({ settled: { ...s.settled, [id]: { ...s.settled[id], [file.rel]: settledFile(file, before, text) } } }));
  }

  return { store, open, load, select, setReviewed, settle };
}
