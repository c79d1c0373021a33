// Which sessions run: the last known status type moves at once (the stream's next event reads it), the
// store with the batch. A session that goes from running to idle is done: its handlers run and it flashes.
import type { AgentCore } from "./agentCore";
import { isRecord } from "../../base/record";
import type { Change } from "./events";
import type { SessionStatus } from "../../common/agent/types";

export const DONE_FLASH_MS = 7000;

// What a full status map (the poll's or a resync's answer) changes against the last known types: a
// listed session whose type moved, and every running one the map no longer lists (it became idle).
// An idle session never seen running is no change.
export function statusMapChanges(map: unknown, lastKnown: ReadonlyMap<string, SessionStatus["type"]>): Array<[string, SessionStatus]> {
  const entries = isRecord(map) ? Object.entries(map).filter((e): e is [string, SessionStatus] => isRecord(e[1]) && typeof e[1].type === "string") : [];
  const changes: Array<[string, SessionStatus]> = [];
  for (const [id, status] of entries) {
    const known = lastKnown.get(id);
    if (status.type === known) continue;
    if (status.type === "idle" && (known === undefined || known === "idle")) continue;
    changes.push([id, status]);
  }
  const listed = new Set(entries.map(([id]) => id));
  for (const [id, type] of lastKnown) if (type !== "idle" && !listed.has(id)) changes.push([id, { type: "idle" }]);
  return changes;
}

export function createStatusTracker(core: AgentCore, enqueue: (change: Change) => void) {
  const lastKnown = new Map<string, SessionStatus["type"]>();
  const doneHandlers = new Set<(id: string) => void>();

  function applyStatus(id: string, status: SessionStatus) {
    const previous = lastKnown.get(id);
    lastKnown.set(id, status.type);
    const done = previous === "busy" && status.type === "idle";
    const at = core.deps.now();
    enqueue((s) => ({
      statuses: { ...s.statuses, [id]: status },
      ...(done ? { doneFlash: { ...s.doneFlash, [id]: at } } : {}),
    }));
    if (!done) return;
    for (const handler of [...doneHandlers]) handler(id);
    setTimeout(() => {
      const flash = core.get().doneFlash;
      if (!(id in flash)) return;
      const rest = { ...flash };
      delete rest[id];
      core.set({ doneFlash: rest });
    }, DONE_FLASH_MS);
  }

  const applyStatusMap = (map: unknown) => {
    for (const [id, status] of statusMapChanges(map, lastKnown)) applyStatus(id, status);
  };

  return { lastKnown, doneHandlers, applyStatus, applyStatusMap };
}
