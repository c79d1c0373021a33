// The conversation tabs (which sessions are open, which one shows) and the operations on one session.
import { DRAFT_SESSION, SETTINGS } from "../../base/storageKeys";
import { projectKey } from "../../base/projectKey";
import { OpencodeError } from "../opencode";
import { sessionPath, type AgentCore } from "./agentCore";
import { fixTabs, restoredTabs, tabAfter, tabsClose, tabsCloseOthers, tabsSelect, type Tabs } from "../../common/agent/conversation";
import { isRecord } from "../../base/record";
import { tabsOf, type AgentLoads } from "./loads";
import type { AgentState } from "../../common/agent/types";

// The tabs left when session `id` is deleted: closed when open, and no longer the one shown.
export function tabsAfterDelete(s: Pick<AgentState, "activeSessionId" | "openSessionIds">, id: string): Tabs {
  const active = s.activeSessionId === id ? null : s.activeSessionId;
  return s.openSessionIds.includes(id) ? tabsClose(tabsOf(s), id) : fixTabs(active, s.openSessionIds);
}

// `setProject` learns the folder whose tabs are stored from then on.
export function createSessionActions(core: AgentCore, loads: Pick<AgentLoads, "loadMessages">, setProject: (folder: string | null) => void) {
  const { get, set, deps } = core;
  const { opencode } = deps;
  const { loadMessages } = loads;
  const setTabs = (tabs: Tabs) => set({ activeSessionId: tabs.activeSessionId, openSessionIds: tabs.openSessionIds });

  function restoreOpenSessions(folder: string | null): void {
    setProject(folder);
    const active = deps.load<unknown>(projectKey(folder, SETTINGS.agentActiveSession.name), null);
    const open = deps.load<unknown>(projectKey(folder, SETTINGS.agentOpenSessions.name), []);
    setTabs(restoredTabs(active, open));
  }

  function selectSession(id: string | null): void {
    setTabs(tabsSelect(tabsOf(get()), id));
    if (id !== null) void loadMessages(id);
  }

  function newConversation(): void {
    const s = get();
    set({ ...fixTabs(null, s.openSessionIds), composerFocus: s.composerFocus + 1 });
  }

  // Shows the tabs, loading the one in front when it moved to another session.
  const moveTabs = (before: Tabs, after: Tabs) => {
    setTabs(after);
    if (after.activeSessionId !== before.activeSessionId && after.activeSessionId !== null) void loadMessages(after.activeSessionId);
  };

  const closeSessionTab = (x: string) => {
    const before = tabsOf(get());
    moveTabs(before, tabsClose(before, x));
  };

  const closeOtherSessionTabs = (x: string) => {
    const tabs = tabsCloseOthers(tabsOf(get()), x);
    setTabs(tabs);
    if (tabs.activeSessionId !== null) void loadMessages(tabs.activeSessionId);
  };

  function cycleSessionTab(step: number): void {
    const next = tabAfter(tabsOf(get()), step);
    if (next === null) return;
    if (next === DRAFT_SESSION) newConversation();
    else selectSession(next);
  }

  async function renameSession(id: string, title: string): Promise<void> {
    await opencode.opencodeRequest("PATCH", sessionPath(id), { title });
  }

  /** true when opencode deleted it; an HTTP error leaves it listed. */
  async function deleteSession(id: string): Promise<boolean> {
    try {
      await opencode.opencodeRequest("DELETE", sessionPath(id));
    } catch (failure) {
      if (failure instanceof OpencodeError) return false;
      throw failure;
    }
    const s = get();
    const tabs = tabsAfterDelete(s, id);
    set({ sessions: s.sessions.filter((x) => x.id !== id), ...tabs });
    if (tabs.activeSessionId !== null && tabs.activeSessionId !== s.activeSessionId) void loadMessages(tabs.activeSessionId);
    return true;
  }

  async function revertSession(id: string, messageID: string): Promise<void> {
    await opencode.opencodeRequest("POST", sessionPath(id, "/revert"), { messageID });
    await loadMessages(id, true);
  }

  async function unrevertSession(id: string): Promise<void> {
    await opencode.opencodeRequest("POST", sessionPath(id, "/unrevert"));
    await loadMessages(id, true);
  }

  async function compactSession(id: string): Promise<void> {
    const { providerID, modelID } = get().model;
    await opencode.opencodeRequest("POST", sessionPath(id, "/summarize"), { providerID, modelID });
  }

  async function forkSession(id: string, messageID?: string): Promise<void> {
    const answer = await opencode.opencodeRequest<unknown>("POST", sessionPath(id, "/fork"), messageID ? { messageID } : {});
    if (isRecord(answer) && typeof answer.id === "string") selectSession(answer.id);
  }

  return {
    restoreOpenSessions, selectSession, newConversation, closeSessionTab, closeOtherSessionTabs, cycleSessionTab,
    renameSession, deleteSession, revertSession, unrevertSession, compactSession, forkSession,
  };
}
