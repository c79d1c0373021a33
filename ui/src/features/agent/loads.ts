// Reads from opencode into the store: the session list, one conversation (and its plan), its older pages,
// and the configuration (models, agents, commands, pending answers, statuses). An HTTP error status is a
// failure here, never an empty answer.
import { errorText } from "../../bridge";
import { asList, setView, type AgentCore } from "./agentCore";
import { MESSAGE_PAGE, tabsAfterList, visibleSessions, type Tabs } from "../../common/agent/conversation";
import { isRecord } from "../../base/record";
import { offerOf, pickModel, sameModel } from "../../common/agent/models";
import type {
  AgentInfo, AgentState, CommandInfo, Message, PermissionRequest, Provider, QuestionRequest, Session, Todo,
} from "../../common/agent/types";

export const MODELS_NOT_LOADED = "No se pudieron cargar las cuentas de IA";

export const tabsOf = (s: Pick<AgentState, "activeSessionId" | "openSessionIds">): Tabs => ({ activeSessionId: s.activeSessionId, openSessionIds: s.openSessionIds });

// The next older page of a conversation out of its whole list: up to `page` messages just before the
// first one shown (all of the list's end when that one is not in it), and whether older ones are left.
export function olderPage(full: readonly Message[], shown: readonly Message[], page = MESSAGE_PAGE): { messages: Message[]; hasMore: boolean } {
  const loaded = shown.length;
  const wanted = Math.min(full.length, loaded + page) - loaded;
  const firstId = shown[0]?.info.id;
  const found = firstId === undefined ? -1 : full.findIndex((m) => m.info.id === firstId);
  const end = found < 0 ? full.length : found;
  const start = Math.max(0, end - wanted);
  return { messages: [...full.slice(start, end), ...shown], hasMore: start > 0 };
}

export interface ConfigAnswers {
  providers: PromiseSettledResult<unknown>;
  agents: PromiseSettledResult<unknown>;
  commands: PromiseSettledResult<unknown>;
  permissions: PromiseSettledResult<unknown>;
  questions: PromiseSettledResult<unknown>;
}

// What the configuration's answers change: a read that failed keeps its last answer, except the
// providers, whose failure is shown. The model chosen stays when it is still offered.
export function configChange(s: AgentState, answers: ConfigAnswers): Partial<AgentState> {
  const { providers, agents, commands, permissions, questions } = answers;
  const change: Partial<AgentState> = {};
  if (providers.status === "fulfilled") {
    const answer = providers.value;
    const list = asList<Provider>(isRecord(answer) ? answer.providers : undefined).filter((p) => isRecord(p) && typeof p.id === "string");
    const offer = offerOf(list, s.zenFreeOnly);
    change.models = offer.models;
    change.providers = offer.providers;
    change.modelsLoaded = true;
    change.modelsError = null;
    const picked = pickModel(offer.models, s.model, s.favoriteModels);
    if (!sameModel(picked, s.model)) change.model = picked;
  } else {
    change.modelsError = errorText(providers.reason) || MODELS_NOT_LOADED;
  }
  if (agents.status === "fulfilled") {
    change.agents = asList<AgentInfo>(agents.value).filter((a) => isRecord(a) && !a.hidden && a.mode !== "subagent");
  }
  if (commands.status === "fulfilled") change.commands = asList<CommandInfo>(commands.value);
  if (permissions.status === "fulfilled") change.permissions = asList<PermissionRequest>(permissions.value);
  if (questions.status === "fulfilled") change.questions = asList<QuestionRequest>(questions.value);
  return change;
}

export function createLoads(core: AgentCore, applyStatusMap: (map: unknown) => void) {
  const { get, set, fullLists } = core;
  const { opencode } = core.deps;
  const client = () => opencode.opencodeClient();
  let generation = 0;

  async function loadSessions(): Promise<boolean> {
    let list: unknown;
    try {
      list = await client().call<unknown>("sessionList", { throwOnError: true });
    } catch {
      return false;
    }
    if (!Array.isArray(list)) return false;
    const sessions = visibleSessions(list.filter((x): x is Session => isRecord(x) && typeof x.id === "string"));
    const ids = new Set(sessions.map((x) => x.id));
    set({ sessions, sessionsLoaded: true, ...tabsAfterList(tabsOf(get()), ids) });
    return true;
  }

  async function loadTodos(id: string): Promise<void> {
    try {
      const answer = await opencode.opencodeRequest<Todo[]>("GET", `/session/${encodeURIComponent(id)}/todo`);
      set({ todos: { ...get().todos, [id]: Array.isArray(answer) ? answer : [] } });
    } catch {
      // the plan stays as it was
    }
  }

  async function loadMessages(id: string, force = false): Promise<void> {
    const old = get().views[id];
    if (old && !force && old.error === null) return;
    setView(core, id, { messages: old?.messages ?? [], loading: true, hasMore: false, error: null });
    try {
      const answer = await client().call<unknown>("sessionMessages", { params: { id }, query: { limit: String(MESSAGE_PAGE) }, throwOnError: true });
      const messages = asList<Message>(answer);
      fullLists.delete(id);
      setView(core, id, { messages, loading: false, hasMore: messages.length >= MESSAGE_PAGE, error: null });
    } catch (failure) {
      setView(core, id, { messages: [], loading: false, hasMore: false, error: errorText(failure) });
    }
    await loadTodos(id);
  }

  async function loadOlderMessages(id: string): Promise<void> {
    const first = get().views[id];
    if (!first || !first.hasMore) return;
    let full = fullLists.get(id);
    if (!full) {
      try {
        full = asList<Message>(await client().call<unknown>("sessionMessages", { params: { id }, throwOnError: true }));
      } catch {
        return; // the offer stays
      }
      fullLists.set(id, full);
    }
    const view = get().views[id];
    if (!view) return;
    setView(core, id, { ...view, ...olderPage(full, view.messages) });
  }

  async function loadAgentConfig(): Promise<void> {
    const mine = ++generation;
    const read = (path: string) => opencode.opencodeRequest<unknown>("GET", path);
    const [providers, agents, commands, permissions, questions, statuses] = await Promise.allSettled([
      read("/config/providers"), read("/agent"), read("/command"), read("/permission"), read("/question"), read("/session/status"),
    ]);
    if (mine !== generation) return;
    set(configChange(get(), { providers, agents, commands, permissions, questions }));
    if (statuses.status === "fulfilled") applyStatusMap(statuses.value);
  }

  return { loadSessions, loadTodos, loadMessages, loadOlderMessages, loadAgentConfig };
}

export type AgentLoads = ReturnType<typeof createLoads>;
