// The followed session's store: read whole through "/oc/" when opened and whenever events may have been
// missed, kept live from the hub's events, and the steering calls (prompt, stop, answers). Every failure
// throws the server's own text (the phone's door does that), for the screen to show as it stands.
import { createStore, type StoreApi } from "zustand/vanilla";

import { MESSAGE_PAGE } from "../../features/agent/conversation";
import type { Message, PermissionRequest, QuestionRequest, Session, SessionStatus, Todo } from "../../features/agent/types";
import type { PhoneApi } from "../api";
import { ocPath } from "../shell";
import { emptyConversation, fromSnapshot, isGap, isMessageEvent, keepStreamed, reduceEvent, type Conversation } from "./conversation";

export const NO_SESSION = "no se pudo crear la sesión";
/** How long a new session waits for the live link to carry its messages before its first prompt goes. */
export const FOLLOW_WAIT_MS = 20_000;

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
  /** After every (re)connection of the live link, with the session it follows; answers the unsubscribe. */
  onResync(listener: (followed: string | null) => void): () => void;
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
    let gap = false;
    for (const event of events) {
      const next = reduceEvent(state, event);
      // A piece of an answer whose beginning never arrived: read the conversation again.
      if (next === state && isGap(state, event)) gap = true;
      state = next;
    }
    setConversation(state);
    if (gap) {
      if (during === null) void load();
      else missedWhileReading = true;
    }
  };
  // Events other than the messages', seen while a read is on its way: applied again over its result.
  let during: unknown[] | null = null;
  let missedWhileReading = false;
  function onEvent(data: unknown) {
    if (during && !isMessageEvent(data)) during.push(data);
    queue.push(data);
    if (!flushing) {
      flushing = true;
      queueMicrotask(flush);
    }
  }

  // The desktop's choice of model, read once (and again after a failed read).
  let prefs: Promise<unknown> | null = null;
  const desktopPrefs = () => {
    prefs ??= api.json<unknown>("/hub/info").then(
      (answer) => (isRecord(answer) ? answer.prefs : null),
      () => {
        prefs = null;
        return null;
      },
    );
    return prefs;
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
      const [meta, messages, statuses, children, permissions, questions, todos] = await Promise.all([
        api.json<Session>(session(id)),
        api.json<unknown>(full ? session(id, "/message") : `${session(id, "/message")}&limit=${MESSAGE_PAGE}`),
        optional<unknown>(oc("/session/status"), {}),
        optional<unknown>(session(id, "/children"), []),
        optional<unknown>(oc("/permission"), []),
        optional<unknown>(oc("/question"), []),
        optional<unknown>(session(id, "/todo"), []),
      ]);
      if (mine !== generation) return;
      const list = asArray<Message>(messages);
      let state = fromSnapshot(id, {
        session: isRecord(meta) ? meta : null,
        messages: list,
        hasMore: !full && list.length >= MESSAGE_PAGE,
        statuses: isRecord(statuses) ? (statuses as Record<string, SessionStatus>) : {},
        children: asArray<Session>(children),
        permissions: asArray<PermissionRequest>(permissions),
        questions: asArray<QuestionRequest>(questions),
        todos: asArray<Todo>(todos),
      });
      for (const event of during ?? []) state = reduceEvent(state, event);
      // What streamed in while the read was on its way is kept, not drawn back to the read's moment.
      state = keepStreamed(state, get());
      during = null;
      store.setState({ conversation: state, loading: false, loaded: true, loadError: null });
      // A message begun during the read and missed by it: once more, now that the pieces have a place.
      if (missedWhileReading) {
        missedWhileReading = false;
        void load();
      }
    } catch (error) {
      if (mine !== generation) return;
      during = null;
      missedWhileReading = false;
      store.setState({ loading: false, loadError: error instanceof Error ? error.message : String(error) });
    }
  }

  // A new session's first prompt waits until the live link follows it and the read after that is done,
  // so none of its answer goes by unseen.
  let followed: Array<{ id: string; done: () => void }> = [];
  function onResync(following: string | null) {
    const reading = load();
    const waiting = followed.filter((w) => w.id === following);
    followed = followed.filter((w) => w.id !== following);
    for (const w of waiting) void reading.finally(w.done);
  }
  function untilFollowed(id: string): Promise<void> {
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        followed = followed.filter((w) => w !== waiter);
        resolve();
      }, deps.followWaitMs ?? FOLLOW_WAIT_MS);
      const waiter = {
        id,
        done: () => {
          clearTimeout(timer);
          resolve();
        },
      };
      followed.push(waiter);
    });
  }

  const offs: Array<() => void> = [];
  return {
    store,
    start() {
      offs.push(deps.onEvent(onEvent), deps.onResync(onResync));
      void load();
      void desktopPrefs();
    },
    stop() {
      generation++;
      for (const off of offs.splice(0)) off();
      for (const w of followed.splice(0)) w.done();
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
        const following = untilFollowed(id);
        onCreated?.(id);
        await following;
      }
      const choice = agentChoice(await desktopPrefs());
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
