// The page's one agent, over the page's opencode connection, settings and toasts.
import { useStore } from "zustand";

import { inDesktopApp, loadSetting, remoteSetPrefs, saveSetting } from "../../bridge";
import { opencode } from "../opencode";
import { failedOnceWith, FAILURE_TITLES, notify } from "../widgets";
import { createAgent, type AgentDeps } from "./agentStore";
import type { AgentState } from "../../common/agent/types";

export const AGENT_BATCH_MARK = "pellmorane:agent-batch";
export const AGENT_RESYNC_MARK = "pellmorane:agent-resync";

// Only a page a benchmark has flagged marks its batches and resynchronisations (on the mark's own clock,
// performance.timeOrigin + startTime).
const flagged = () => (globalThis as { __PELLMORANE_BENCH__?: unknown }).__PELLMORANE_BENCH__ === true;
function markBatch(deltas: number): void {
  if (flagged()) performance.mark(AGENT_BATCH_MARK, { detail: { deltas } });
}
function markResync(phase: "start" | "end"): void {
  if (flagged()) performance.mark(AGENT_RESYNC_MARK, { detail: { phase } });
}

export const defaultAgentDeps = (): AgentDeps => ({
  opencode,
  load: loadSetting,
  save: saveSetting,
  inDesktopApp,
  remoteSetPrefs: (prefs) => remoteSetPrefs(prefs).catch(failedOnceWith(FAILURE_TITLES.phonePrefs)),
  showError: (title, detail) => notify.error(title, detail),
  showInfo: (title) => notify.info(title),
  now: () => Date.now(),
  pageHidden: () => typeof document !== "undefined" && document.hidden,
  afterBatch: markBatch,
  onResync: markResync,
});

// The page's one agent.
export const agent = createAgent(defaultAgentDeps());
export const agentStore = agent.store;
export const useAgent = <T>(selector: (state: AgentState) => T): T => useStore(agentStore, selector);

export const {
  restoreOpenSessions, startEventLoop, loadAgentConfig,
  loadSessions, loadMessages, loadOlderMessages, loadTodos,
  selectSession, newConversation, closeSessionTab, closeOtherSessionTabs, cycleSessionTab,
  renameSession, deleteSession, revertSession, unrevertSession, compactSession, forkSession,
  focusComposer, addContext, removeContext, setIncludeActiveFile, sendMessage, resendMessage, abortSession,
  replyPermission, replyQuestion, rejectQuestion,
  setModel, setAgent, setZenFreeOnly, dropProvider, toggleFavoriteModel, setVariant,
  onSessionDone, onFileEdited, onBranchUpdated,
} = agent;
