// The interface's one picture of opencode: models, sessions and their status, loaded conversations,
// pending answers and the open conversation tabs, filled by a configuration load and kept current by one
// event loop over opencode's stream (with a status poll as a safety net). Each job has its own file; this
// one wires them over one store.

import { createStore } from "zustand/vanilla";

import { agentCore, listen, type AgentDeps } from "./agentCore";
import { createAnswers } from "./answers";
import { createBatch } from "./batch";
import { createEventLoop } from "./eventLoop";
import { dispatchEvent, eventHandlers } from "./events";
import { createLoads } from "./loads";
import { createModelChoice } from "./modelChoice";
import { createSending } from "./sending";
import { createSessionActions } from "./sessionActions";
import { createStatusTracker } from "./statusTracker";
import { followStoredState, initialAgentState } from "./storedState";
import type { AgentState, Part, SessionStatus } from "../../common/agent/types";

export type { AgentDeps } from "./agentCore";
export { PERMISSION_REPLY_FAILED, QUESTION_REPLY_FAILED } from "./answers";
export { BATCH_MS } from "./batch";
export { RECONNECT_MS, RESYNC_ATTEMPTS, RESYNC_STEP_MS, STATUS_POLL_MS } from "./eventLoop";
export { MODELS_NOT_LOADED } from "./loads";
export { FAVORITE_ADDED, FAVORITE_REMOVED } from "./modelChoice";
export { SEND_MODEL_NOT_OFFERED, SEND_NO_MODELS, SEND_NO_SESSION } from "./sending";
export { DONE_FLASH_MS } from "./statusTracker";
export { initialAgentState, prefsOf } from "./storedState";

export const AGENT_ERROR = "El agente tuvo un error";

export function createAgent(deps: AgentDeps) {
  const core = agentCore(createStore<AgentState>()(() => initialAgentState(deps)), deps);
  let project: string | null | undefined; // undefined until restoreOpenSessions
  followStoredState(core, () => project);

  const batch = createBatch(core);
  const status = createStatusTracker(core, batch.enqueue);
  const waitingParts = new Map<string, Part[]>();
  const fileHandlers = new Set<(path: string) => void>();
  const branchHandlers = new Set<() => void>();
  const handlers = eventHandlers({
    ...batch, applyStatus: status.applyStatus, lastKnown: status.lastKnown, waitingParts, fullLists: core.fullLists,
    fileHandlers, branchHandlers,
    showError: (title, detail) => deps.showError(title, detail),
    errorTitle: AGENT_ERROR,
  });
  const handleEvent = (event: unknown) => dispatchEvent(handlers, event);

  const loads = createLoads(core, status.applyStatusMap);
  const startEventLoop = createEventLoop(core, { loads, handleEvent, applyStatusMap: status.applyStatusMap });

  return {
    store: core.store,
    startEventLoop,
    ...loads,
    ...createSessionActions(core, loads, (folder) => {
      project = folder;
    }),
    ...createSending(core),
    ...createAnswers(core),
    ...createModelChoice(core, loads.loadAgentConfig),
    onSessionDone: listen(status.doneHandlers),
    onFileEdited: listen(fileHandlers),
    onBranchUpdated: listen(branchHandlers),
    /** For tests and the benchmark: handle one event as the loop would. */
    handleEvent,
  };
}

export type AgentApi = ReturnType<typeof createAgent>;

export function sessionStatusType(state: Pick<AgentState, "statuses">, id: string | null): SessionStatus["type"] {
  if (id === null) return "idle";
  return state.statuses[id]?.type ?? "idle";
}
