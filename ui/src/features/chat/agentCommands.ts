// What the agent rows of the command table do.

import { relativePath } from "../../base/path";
import { abortSession, addContext, agentStore, cycleSessionTab, focusComposer, newConversation } from "../agent";
import { layoutStore } from "../layout";
import { projectStore } from "../project";
import { notify } from "../widgets";
import { chatActions } from "./actions";

const showAgent = () => layoutStore.getState().toggleAgent(true);
const active = () => agentStore.getState().activeSessionId;

/** The active editor file (or its selection, once the editor offers one) goes into the next message. */
export function addFileToChat(path: string, draft?: string): void {
  addContext({ kind: "file", path });
  showAgent();
  focusComposer(draft);
}

export const AGENT_COMMAND_ACTIONS: Record<string, () => unknown> = {
  "agent.addSelection": () => {
    const file = chatActions.activeFile();
    if (file) addFileToChat(file);
    else { showAgent(); focusComposer(); }
  },
  "agent.focus": () => { showAgent(); focusComposer(); },
  "agent.new": () => { showAgent(); newConversation(); },
  "agent.nextConversation": () => cycleSessionTab(1),
  "agent.prevConversation": () => cycleSessionTab(-1),
  "agent.abort": () => abortSession(active()),
  "agent.review": () => {
    const id = active();
    if (id) chatActions.openReview(id);
    else notify.info("No hay una sesión activa");
  },
  "agent.openAsTab": () => {
    const id = active();
    if (id) chatActions.openChatTab(id);
  },
  "agent.explainFile": () => {
    const file = chatActions.activeFile();
    const project = projectStore.getState().root;
    if (!file || !project) return;
    addFileToChat(file, `Explicame ${relativePath(project, file)}: qué hace, cómo se conecta con el resto y qué mejorarías.`);
  },
};
