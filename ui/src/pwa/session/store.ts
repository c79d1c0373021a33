// The followed session's store: read whole through "/oc/" when opened and whenever events may have been
// missed, kept live from the hub's events, and the steering calls (prompt, stop, answers). Every failure
// throws the server's own text (the phone's door does that), for the screen to show as it stands.
import { createStore, type StoreApi } from "zustand/vanilla";

import { MESSAGE_PAGE, parseSlashCommand } from "../../features/agent/conversation";
import { modelKey } from "../../features/agent/models";
import type { Message, PermissionRequest, QuestionRequest, Session, SessionStatus, Todo } from "../../features/agent/types";
import type { PhoneApi } from "../api";
import { ocPath } from "../shell";
import { adoptChoice, desktopChoice, keepChoice, keptChoice, offerFrom, resolveChoice, type Choice, type DesktopChoice, type Offer, type Resolved } from "./choice";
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
  /** opencode's models, agents and commands; null until read (and when the read failed). */
  offer: Offer | null;
  /** The model and agent chosen on this phone for the session. */
  choice: Choice;
  desktop: DesktopChoice;
}

export interface SessionDeps {
  api: PhoneApi;
  directory: string;
  /** Every event of "/hub/events" (its data); answers the unsubscribe. */
  onEvent(listener: (data: unknown) => void): () => void;
  /** After every (re)connection of the live link, with the session it follows; answers the unsubscribe. */
  onResync(listener: (followed: string | null) => void): () => void;
  followWaitMs?: number;
  /** Where each session's choice of model and agent is kept (the phone's localStorage). */
  storage?: Pick<Storage, "getItem" | "setItem">;
  /** How long a refused command waits for opencode's reason to come through the live link. */
  reasonWaitMs?: number;
  now?: () => number;
}

/** opencode answers a refused command with a bare 500; its reason comes as the session's error event. */
export const REASON_WAIT_MS = 3000;

export interface AgentChoice {
  model?: { providerID: string; modelID: string };
  agent?: string;
  variant?: string;
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const asArray = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

/** The model, agent and effort the desktop chose, from the preferences it mirrors to the phone. */
export function agentChoice(prefs: unknown): AgentChoice {
  const resolved = resolveChoice({}, desktopChoice(prefs), null);
  const choice: AgentChoice = {};
  if (resolved.model) choice.model = resolved.model;
  if (resolved.agent) choice.agent = resolved.agent;
  if (resolved.variant) choice.variant = resolved.variant;
  return choice;
}

const JSON_HEADERS = { "Content-Type": "application/json" };

/** The body fields of a prompt or a command for the resolved choice (a command names its model as text). */
function choiceFields(resolved: Resolved, command: boolean): Record<string, unknown> {
  const fields: Record<string, unknown> = {};
  if (resolved.model) fields.model = command ? modelKey(resolved.model) : resolved.model;
  if (resolved.agent) fields.agent = resolved.agent;
  if (resolved.variant) fields.variant = resolved.variant;
  return fields;
}

export function createSessionStore(deps: SessionDeps, sessionId: string | null, onCreated?: (sessionId: string) => void) {
  const { api, directory } = deps;
  const oc = (path: string) => ocPath(path, directory);
  const session = (id: string, rest = "") => oc(`/session/${encodeURIComponent(id)}${rest}`);
  const post = (path: string, body?: unknown) =>
    api.request(path, { method: "POST", headers: JSON_HEADERS, body: body === undefined ? "{}" : JSON.stringify(body) });

  const now = deps.now ?? Date.now;
  const store: StoreApi<SessionViewState> = createStore<SessionViewState>(() => ({
    conversation: emptyConversation(sessionId),
    loading: sessionId !== null,
    loaded: false,
    loadError: null,
    offer: null,
    choice: deps.storage ? keptChoice(deps.storage, sessionId) : {},
    desktop: {},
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
      (answer) => {
        const value = isRecord(answer) ? answer.prefs : null;
        store.setState({ desktop: desktopChoice(value) });
        return value;
      },
      () => {
        prefs = null;
        return null;
      },
    );
    return prefs;
  };

  // What opencode offers, read once (and again after a failed read). Without it the choices go as they
  // are and opencode says what it refuses.
  let offered: Promise<Offer | null> | null = null;
  const loadOffer = () => {
    offered ??= (async () => {
      const [providers, agents, commands] = await Promise.all([
        api.json<unknown>(oc("/config/providers")),
        api.json<unknown>(oc("/agent")),
        api.json<unknown>(oc("/command")),
        desktopPrefs(),
      ]);
      const offer = offerFrom(providers, agents, commands, store.getState().desktop.zenFreeOnly === true);
      store.setState({ offer });
      return offer;
    })().catch(() => {
      offered = null;
      return null;
    });
    return offered;
  };

  // Resolves true once `holds` is true of the state (at once when it is already), false after `limitMs`
  // or at `cancel`.
  function until(holds: (state: SessionViewState) => boolean, limitMs?: number) {
    let cancel = () => {};
    const promise = new Promise<boolean>((resolve) => {
      if (holds(store.getState())) return resolve(true);
      const timer = limitMs === undefined ? null : setTimeout(() => cancel(), limitMs);
      const off = store.subscribe((state) => {
        if (!holds(state)) return;
        off();
        if (timer) clearTimeout(timer);
        resolve(true);
      });
      cancel = () => {
        off();
        if (timer) clearTimeout(timer);
        resolve(false);
      };
    });
    return { promise, cancel: () => cancel() };
  }

  // A command's answer comes when its run is over, so the run having begun (the session works) is as good
  // as an answer; what follows shows in the conversation.
  async function runCommand(id: string, name: string, args: string, resolved: Resolved): Promise<void> {
    const answer = post(session(id, "/command"), { command: name, arguments: args, ...choiceFields(resolved, true) });
    const began = until((state) => state.conversation.status !== null);
    try {
      const first = await Promise.race([answer.then(() => "answered"), began.promise.then((yes) => (yes ? "began" : "answered"))]);
      if (first === "began") answer.catch(() => {});
    } catch (error) {
      const reason = until((state) => state.conversation.failure !== null, deps.reasonWaitMs ?? REASON_WAIT_MS);
      const known = await reason.promise;
      throw known ? new Error(get().failure!) : error;
    } finally {
      began.cancel();
    }
  }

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
      void loadOffer();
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
    /** Keeps a model or agent chosen for this session. */
    choose(change: Choice): void {
      const choice = { ...store.getState().choice, ...change };
      store.setState({ choice });
      if (deps.storage) keepChoice(deps.storage, get().sessionId, change, now());
    },
    /**
     * Sends a prompt, or runs the command it names ("/name arguments"); without a session yet, makes one
     * in the project first. A refused command fails with opencode's reason.
     */
    async send(text: string): Promise<void> {
      const trimmed = text.trim();
      if (trimmed === "") return;
      let id = get().sessionId;
      if (id === null) {
        const created = await api.json<unknown>(oc("/session"), { method: "POST", headers: JSON_HEADERS, body: "{}" });
        if (!isRecord(created) || typeof created.id !== "string" || created.id === "") throw new Error(NO_SESSION);
        id = created.id;
        if (deps.storage) adoptChoice(deps.storage, id, now());
        store.setState({ conversation: { ...emptyConversation(id), session: created as Session }, loaded: true, loadError: null });
        const following = untilFollowed(id);
        onCreated?.(id);
        await following;
      }
      await Promise.all([desktopPrefs(), loadOffer()]);
      const state = store.getState();
      const resolved = resolveChoice(state.choice, state.desktop, state.offer);
      // A new attempt: the failure shown is the one it brings, if any.
      if (get().failure !== null) setConversation({ ...get(), failure: null });
      const command = parseSlashCommand(trimmed, state.offer?.commands ?? []);
      if (command) return runCommand(id, command.name, command.args, resolved);
      await post(session(id, "/prompt_async"), { ...choiceFields(resolved, false), parts: [{ type: "text", text: trimmed }] });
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
