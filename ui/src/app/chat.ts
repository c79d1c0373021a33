// The agent chat in the frame: the panel and the sessions view.

import { selectSession } from "../features/agent";
import { AgentPanel, provideChatActions, SessionsView } from "../features/chat";
import { layoutStore } from "../features/layout";
import { provide } from "./workbench/slots";

provide({ agentPanel: AgentPanel, views: { agents: SessionsView } });

const openSession = (id: string) => {
  layoutStore.getState().toggleAgent(true);
  selectSession(id);
};

provideChatActions({ selectSession: openSession });
