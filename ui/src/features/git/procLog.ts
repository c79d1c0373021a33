// Every git and gh run the program reports, newest last, for the output panel and its error badge.
import { createStore } from "zustand/vanilla";

import type { ProcLogPayload } from "../../bridge/git";

export const PROC_LOG_LIMIT = 400;

export interface ProcLogEntry extends ProcLogPayload {
  id: number;
  time: number;
}

export interface ProcLogState {
  entries: ProcLogEntry[];
  unseenErrors: number;
}

export interface ProcLogDeps {
  listen(handler: (payload: ProcLogPayload) => void): void;
  now(): number;
  limit?: number;
}

// The options the program puts in front of git calls (every one, and every commit), which say nothing
// about the run.
const FIXED_OPTION = /^(core\.quotepath|color\.ui|user\.useConfigOnly)/;

export function commandLine(entry: Pick<ProcLogPayload, "tool" | "args">): string {
  return [entry.tool, ...entry.args.filter((a) => a !== "-c" && !FIXED_OPTION.test(a))].join(" ");
}

export function createProcLog(deps: ProcLogDeps) {
  const limit = deps.limit ?? PROC_LOG_LIMIT;
  const store = createStore<ProcLogState>()(() => ({ entries: [], unseenErrors: 0 }));
  let nextId = 1;
  let started = false;

  function append(payload: ProcLogPayload): void {
    const entry: ProcLogEntry = { ...payload, id: nextId++, time: deps.now() };
    store.setState((s) => ({
      entries: [...s.entries.slice(Math.max(0, s.entries.length - (limit - 1))), entry],
      unseenErrors: s.unseenErrors + (payload.ok ? 0 : 1),
    }));
  }

  return {
    store,
    append,
    startProcLog(): void {
      if (started) return;
      started = true;
      deps.listen(append);
    },
    clear: () => store.setState({ entries: [], unseenErrors: 0 }),
    markSeen: () => {
      if (store.getState().unseenErrors !== 0) store.setState({ unseenErrors: 0 });
    },
  };
}

export type ProcLogApi = ReturnType<typeof createProcLog>;
