// The followed session's store: read whole through "/oc/" when opened and whenever events may have been
// missed, kept live from the hub's events, and the steering calls (prompt, stop, answers). Every failure
// throws the server's own text (the phone's door does that), for the screen to show as it stands.
import { createStore, type StoreApi } from "zustand/vanilla";

import { MESSAGE_PAGE } from "../../features/agent/conversation";
import type { Message, PermissionRequest, QuestionRequest, Session, SessionStatus, Todo } from "../../features/agent/types";
import type { PhoneApi } from "../api";
import { ocPath } from "../shell";
import { emptyConversation, fromSnapshot, isMessageEvent, reduceEvent, type Conversation } from "./conversation";

export const NO_SESSION = "no se pudo crear la sesión";
/** How long a new session waits for the live link to carry its messages before its first prompt goes. */
export const FOLLOW_WAIT_MS = 5000;

export interface SessionViewState {
  conversation: Conversation;
  loading: boolean;
  /** True once a full read succeeded. */
  loaded: boolean;
  /** The last failed read's text; null after a read succeeded. */
  loadError: string | null;
}

export interface SessionDeps {
  api: PhoneApi;
  directory: string;
  /** Every event of "/hub/events" (its data); answers the unsubscribe. */
  onEvent(listener: (data: unknown) => void): () => void;
  /** After every (re)connection of the live link; answers the unsubscribe. */
  onResync(listener: () => void): () => void;
  followWaitMs?: number;
}

export interface AgentChoice {
  model?: { providerID: string; modelID: string };
  agent?: string;
  variant?: string;
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const asArray = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

/** The model, agent and effort the desktop chose, from the preferences it mirrors to the phone. */
export function agentChoice(prefs: unknown): AgentChoice {
  if (!isRecord(prefs)) return {};
  const choice: AgentChoice = {};
  const model = prefs.model;
  if (isRecord(model) && typeof model.providerID === "string" && typeof model.modelID === "string" && model.providerID && model.modelID) {
    choice.model = { providerID: model.providerID, modelID: model.modelID };
    const variants = prefs.variants;
    const variant = isRecord(variants) ? variants[`${model.providerID}/${model.modelID}`] : undefined;
    if (typeof variant === "string" && variant !== "") choice.variant = variant;
  }
  if (typeof prefs.agent === "string" && prefs.agent !== "") choice.agent = prefs.agent;
  return choice;
}

const JSON_HEADERS = { "Content-Type": "application/json" };

export function createSessionStore(deps: SessionDeps, sessionId: string | null, onCreated?: (sessionId: string) => void) {
  const { api, directory } = deps;
  const oc = (path: string) => ocPath(path, directory);
  const session = (id: string, rest = "") => oc(`/session/${encodeURIComponent(id)}${rest}`);
  const post = (path: string, body?: unknown) =>
    api.request(path, { method: "POST", headers: JSON_HEADERS, body: body === undefined ? "{}" : JSON.stringify(body) });

  const store: StoreApi<SessionViewState> = createStore<SessionViewState>(() => ({
    conversation: emptyConversation(sessionId),
    loading: sessionId !== null,
    loaded: false,
    loadError: null,
  }));
  const get = () => store.getState().conversation;
  const setConversation = (conversation: Conversation) => {
    if (conversation !== get()) store.setState({ conversation });
  };

  // Events queue up and reach the store once per chunk the link read: a long stream costs one update per
  // chunk, not one per token, and nothing waits for a timer.
  let queue: unknown[] = [];
  let flushing = false;
  const flush = () => {
    flushing = false;
    const events = queue;
    queue = [];
    let state = get();
    for (const event of events) state = reduceEvent(state, event);
    setConversation(state);
  };
  // Events other than the messages', seen while a read is on its way: applied again over its result.
  let during: unknown[] | null = null;
  function onEvent(data: unknown) {
    if (during && !isMessageEvent(data)) during.push(data);
    queue.push(data);
    if (!flushing) {
      flushing = true;
      queueMicrotask(flush);
    }
  }

  let info: Promise<{ prefs: unknown; errors: Record<string, unknown> }> | null = null;
  const hubInfo = () => {
    info ??= api.json<unknown>("/hub/info").then(
      (answer) => ({ prefs: isRecord(answer) ? answer.prefs : null, errors: isRecord(answer) && isRecord(answer.errors) ? answer.errors : {} }),
      () => {
        info = null; // asked again next time
        return { prefs: null, errors: {} };
      },
    );
    return info;
  };

  let generation = 0;
  let full = false;
  async function load(): Promise<void> {
    const id = get().sessionId;
    if (id === null) return;
    const mine = ++generation;
    // A read that replaces one still on its way keeps what that one saw.
    during ??= [];
    store.setState({ loading: true });
    const optional = <T>(path: string, fallback: T) => api.json<T>(path).catch(() => fallback);
    try {
      const [meta, messages, statuses, children, permissions, questions, todos, known] = await Promise.all([
        api.json<Session>(session(id)),
        api.json<unknown>(full ? session(id, "/message") : `${session(id, "/message")}&limit=${MESSAGE_PAGE}`),
        optional<unknown>(oc("/session/status"), {}),
        optional<unknown>(session(id, "/children"), []),
        optional<unknown>(oc("/permission"), []),
        optional<unknown>(oc("/question"), []),
        optional<unknown>(session(id, "/todo"), []),
        hubInfo(),
      ]);
      if (mine !== generation) return;
      const list = asArray<Message>(messages);
      const failure = known.errors[id];
      let state = fromSnapshot(id, {
        session: isRecord(meta) ? meta : null,
        messages: list,
        hasMore: !full && list.length >= MESSAGE_PAGE,
        statuses: isRecord(statuses) ? (statuses as Record<string, SessionStatus>) : {},
        children: asArray<Session>(children),
        permissions: asArray<PermissionRequest>(permissions),
        questions: asArray<QuestionRequest>(questions),
        todos: asArray<Todo>(todos),
        failure: typeof failure === "string" ? failure : null,
      });
      for (const event of during ?? []) state = reduceEvent(state, event);
      during = null;
      store.setState({ conversation: state, loading: false, loaded: true, loadError: null });
    } catch (error) {
      if (mine !== generation) return;
      during = null;
      store.setState({ loading: false, loadError: error instanceof Error ? error.message : String(error) });
    }
  }

  // A new session's first prompt waits until the live link follows it and the read after that is done,
  // so none of its answer goes by unseen.
  let followed: Array<() => void> = [];
  function onResync() {
    const reading = load();
    const waiting = followed;
    followed = [];
    for (const resolve of waiting) void reading.finally(resolve);
  }
  function untilFollowed(): Promise<void> {
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        followed = followed.filter((w) => w !== done);
        resolve();
      }, deps.followWaitMs ?? FOLLOW_WAIT_MS);
      const done = () => {
        clearTimeout(timer);
        resolve();
      };
      followed.push(done);
    });
  }

  const offs: Array<() => void> = [];
  return {
    store,
    start() {
      offs.push(deps.onEvent(onEvent), deps.onResync(onResync));
      void load();
    },
    stop() {
      generation++;
      for (const off of offs.splice(0)) off();
      for (const resolve of followed.splice(0)) resolve();
    },
    load,
    /** Reads the whole conversation, not only its last page. */
    loadOlder() {
      full = true;
      return load();
    },
    /** Sends a prompt; without a session yet, makes one in the project first. */
    async send(text: string): Promise<void> {
      const trimmed = text.trim();
      if (trimmed === "") return;
      let id = get().sessionId;
      if (id === null) {
        const created = await api.json<unknown>(oc("/session"), { method: "POST", headers: JSON_HEADERS, body: "{}" });
        if (!isRecord(created) || typeof created.id !== "string" || created.id === "") throw new Error(NO_SESSION);
        id = created.id;
        store.setState({ conversation: { ...emptyConversation(id), session: created as Session }, loaded: true, loadError: null });
        const following = untilFollowed();
        onCreated?.(id);
        await following;
      }
      const choice = agentChoice((await hubInfo()).prefs);
      await post(session(id, "/prompt_async"), { ...choice, parts: [{ type: "text", text: trimmed }] });
    },
    async abort(): Promise<void> {
      const id = get().sessionId;
      if (id !== null) await post(session(id, "/abort"));
    },
    // Answers leave the screen at once and come back when opencode refuses them.
    async replyPermission(request: PermissionRequest, reply: "once" | "always" | "reject", message?: string): Promise<void> {
      setConversation({ ...get(), permissions: get().permissions.filter((r) => r.id !== request.id) });
      try {
        await post(oc(`/permission/${encodeURIComponent(request.id)}/reply`), message ? { reply, message } : { reply });
      } catch (error) {
        setConversation({ ...get(), permissions: [...get().permissions.filter((r) => r.id !== request.id), request] });
        throw error;
      }
    },
    async replyQuestion(request: QuestionRequest, answers: string[][]): Promise<void> {
      setConversation({ ...get(), questions: get().questions.filter((r) => r.id !== request.id) });
      try {
        await post(oc(`/question/${encodeURIComponent(request.id)}/reply`), { answers });
      } catch (error) {
        setConversation({ ...get(), questions: [...get().questions.filter((r) => r.id !== request.id), request] });
        throw error;
      }
    },
    async rejectQuestion(request: QuestionRequest): Promise<void> {
      setConversation({ ...get(), questions: get().questions.filter((r) => r.id !== request.id) });
      try {
        await post(oc(`/question/${encodeURIComponent(request.id)}/reject`));
      } catch (error) {
        setConversation({ ...get(), questions: [...get().questions.filter((r) => r.id !== request.id), request] });
        throw error;
      }
    },
  };
}

export type SessionStore = ReturnType<typeof createSessionStore>;
