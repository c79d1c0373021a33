// The agent store's place on the page: its start in the boot, and what the frame shows of it.

import { agentStore, loadAgentConfig, newConversation, restoreOpenSessions, selectSession, startEventLoop } from "../features/agent";
import type { AgentState } from "../features/agent";
import { startAttentionWatcher } from "../features/attention";
import { layoutStore } from "../features/layout";
import { busyCount, pendingCount } from "./agentCounts";
import { ActivityItem, AlertsItem, ConnectionItem, ModelItem, PendingItem } from "./agentStatus";
import { setModelCount } from "./workbench/onboarding";
import { onBoot } from "./page";
import { provide, provideActions } from "./workbench/slots";


const showAgent = () => layoutStore.getState().toggleAgent(true);

// What the frame's slots show of the store, set on every change that matters to them.
function follow(s: AgentState, prev?: AgentState) {
  if (!prev || s.sessions !== prev.sessions) {
    provide({ welcomeSessions: s.sessions.map((x) => ({ id: x.id, title: x.title, updated: x.time?.updated ?? 0 })) });
  }
  if (!prev || modelCount(s) !== modelCount(prev) || s.modelsError !== prev.modelsError) setModelCount(modelCount(s), s.modelsError !== null);
  if (!prev || s.statuses !== prev.statuses || s.permissions !== prev.permissions || s.questions !== prev.questions) {
    provide({ agentsPending: pendingCount(s), agentsBusy: busyCount(s) });
  }
}

// The onboarding gate follows the model list: unknown until loaded, then its size.
const modelCount = (s: AgentState) => (s.modelsLoaded ? s.models.length : null);

// This page has an agent store: its model list is on its way from the start.
setModelCount(null);

onBoot("attention", () => {
  startAttentionWatcher();
  provide({ statusItems: { connection: ConnectionItem, pending: PendingItem, activity: ActivityItem, model: ModelItem, alerts: AlertsItem } });
});

onBoot("agent", ({ root }) => {
  restoreOpenSessions(root);
  follow(agentStore.getState());
  agentStore.subscribe(follow);
  provideActions({
    newAgentSession: () => {
      showAgent();
      newConversation();
    },
    selectAgentSession: (id) => {
      showAgent();
      selectSession(id);
    },
  });
  startEventLoop();
  void loadAgentConfig();
});
