// What every piece of the agent shares: its store, the program-side services it was given, and the
// whole message lists read for older pages (the stream forgets one when it changes that conversation).
import type { StoreApi } from "zustand/vanilla";

import type { Opencode } from "../opencode";
import type { AgentPrefs, AgentState, Message, SessionView } from "../../common/agent/types";

export interface AgentDeps {
  opencode: Pick<Opencode, "opencodeRequest" | "opencodeClient" | "readEventStream">;
  load: <T>(name: string, fallback: T) => T;
  save: (name: string, value: unknown) => void;
  inDesktopApp: () => boolean;
  remoteSetPrefs: (prefs: AgentPrefs) => Promise<unknown>;
  showError: (title: string, detail: string) => void;
  showInfo: (title: string) => void;
  now: () => number;
  pageHidden: () => boolean;
  // Called after each batch reaches the store with the count of deltas handled so far (the streaming
  // benchmark marks it).
  afterBatch?: (deltas: number) => void;
  // Called when a resynchronisation after a (re)connection starts and when it is over (the reconnect
  // benchmark marks both).
  onResync?: (phase: "start" | "end") => void;
}

export interface AgentCore {
  store: StoreApi<AgentState>;
  get(): AgentState;
  set(change: Partial<AgentState>): void;
  deps: AgentDeps;
  fullLists: Map<string, Message[]>;
}

export function agentCore(store: StoreApi<AgentState>, deps: AgentDeps): AgentCore {
  return { store, get: store.getState, set: (change) => store.setState(change), deps, fullLists: new Map() };
}

export const sessionPath = (id: string, rest = "") => `/session/${encodeURIComponent(id)}${rest}`;

export const setView = (core: AgentCore, id: string, view: SessionView) => core.set({ views: { ...core.get().views, [id]: view } });

export const asList = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

// A handler list that hands back its own removal.
export const listen = <H>(handlers: Set<H>) => (handler: H) => {
  handlers.add(handler);
  return () => {
    handlers.delete(handler);
  };
};
