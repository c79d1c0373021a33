// The agent store's place on the page: its start in the boot, and what the frame shows of it.

import { agentStore, loadAgentConfig, newConversation, restoreOpenSessions, selectSession, startEventLoop } from "../features/agent";
import type { AgentState } from "../features/agent";
import { layoutStore } from "../features/layout";
import { onBoot } from "./page";
import { provide, provideActions } from "./workbench/slots";

export const busyCount = (s: Pick<AgentState, "statuses">) => Object.values(s.statuses).filter((x) => x.type !== "idle").length;
export const pendingCount = (s: Pick<AgentState, "permissions" | "questions">) => s.permissions.length + s.questions.length;

const showAgent = () => layoutStore.getState().toggleAgent(true);

// What the frame's slots show of the store, set on every change that matters to them.
function follow(s: AgentState, prev?: AgentState) {
  if (!prev || s.sessions !== prev.sessions) {
    provide({ welcomeSessions: s.sessions.map((x) => ({ id: x.id, title: x.title, updated: x.time?.updated ?? 0 })) });
  }
  if (!prev || s.statuses !== prev.statuses || s.permissions !== prev.permissions || s.questions !== prev.questions) {
    provide({ agentsPending: pendingCount(s), agentsBusy: busyCount(s) });
  }
}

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
