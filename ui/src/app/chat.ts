// The agent chat in the frame: the panel, the sessions view, and the agent commands' actions.

import { agentStore, selectSession } from "../features/agent";
import { AGENT_COMMAND_ACTIONS, AgentPanel, provideChatActions, SessionsView } from "../features/chat";
import { commands } from "../features/commands";
import { layoutStore } from "../features/layout";
import { workbenchCommands } from "./commandTable";
import { onBoot } from "./page";
import { provide, provideActions } from "./workbench/slots";

provide({ agentPanel: AgentPanel, views: { agents: SessionsView } });

const openSession = (id: string) => {
  layoutStore.getState().toggleAgent(true);
  selectSession(id);
};

provideChatActions({ selectSession: openSession });
provideActions({
  newAgentSession: () => void commands.runCommand("agent.new"),
  selectAgentSession: openSession,
});

// After the workbench table's inert rows: the same ids again, now with their actions.
onBoot("agent", () => {
  commands.registerCommands(workbenchCommands(AGENT_COMMAND_ACTIONS).filter((c) => c.id in AGENT_COMMAND_ACTIONS));
});

// The welcome page and the activity bar's badges follow the store.
agentStore.subscribe((s, before) => {
  if (s.sessions === before.sessions && s.statuses === before.statuses && s.permissions === before.permissions && s.questions === before.questions) return;
  provide({
    welcomeSessions: s.sessions.filter((x) => !x.parentID).slice(0, 6).map((x) => ({ id: x.id, title: x.title, updated: x.time.updated })),
    agentsBusy: Object.values(s.statuses).filter((x) => x.type === "busy").length,
    agentsPending: s.permissions.length + s.questions.length,
  });
});
