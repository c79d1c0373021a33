// The 16 ms batch: the stream's changes are computed when it runs, in order, and reach the store as one
// update, so a burst of deltas renders once.
import type { AgentCore } from "./agentCore";
import type { Change } from "./events";
import type { AgentState, SessionView } from "../../common/agent/types";

export const BATCH_MS = 16;

// The changes applied one over the other's result, merged into the one update they make together.
export function mergeChanges(state: AgentState, changes: readonly Change[]): Partial<AgentState> {
  let working = state;
  const merged: Partial<AgentState> = {};
  for (const change of changes) {
    const part = change(working);
    Object.assign(merged, part);
    working = { ...working, ...part };
  }
  return merged;
}

// A change to one loaded conversation; nothing when it has no view or the edit leaves it as it was.
export function viewChange(sessionID: unknown, edit: (view: SessionView) => SessionView | null): Change {
  return (s) => {
    if (typeof sessionID !== "string") return {};
    const view = s.views[sessionID];
    if (!view) return {};
    const next = edit(view);
    return next && next !== view ? { views: { ...s.views, [sessionID]: next } } : {};
  };
}

export function createBatch(core: AgentCore) {
  let queue: Change[] = [];
  let deltasHandled = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const flush = () => {
    timer = undefined;
    const changes = queue;
    queue = [];
    const merged = mergeChanges(core.get(), changes);
    if (Object.keys(merged).length > 0) core.set(merged);
    core.deps.afterBatch?.(deltasHandled);
  };
  const enqueue = (change: Change) => {
    queue.push(change);
    timer ??= setTimeout(flush, BATCH_MS);
  };
  return {
    enqueue,
    onView: (sessionID: unknown, edit: (view: SessionView) => SessionView | null) => enqueue(viewChange(sessionID, edit)),
    countDelta: () => void deltasHandled++,
  };
}
