// One session as the phone follows it: a full read through "/oc/" (`fromSnapshot`), kept current by the
// hub's events (`reduceEvent`). Pure; reading.ts does the reading, the store the sending.
import { isRecord, without } from "../../base/record";
import { appendDelta, removePart, replaceOrAppend, upsertMessage, upsertPart } from "../../common/agent/conversation";
import type { Message, MessageInfo, Part, PermissionRequest, QuestionRequest, Session, SessionStatus, Todo } from "../../common/agent/types";
import { opencodeFailureText } from "../../common/agent/failure";

export interface Conversation {
  /** null until the first prompt of a new session created it. */
  sessionId: string | null;
  session: Session | null;
  /** Sessions this one started (subagents): their questions and permissions are answered from here. */
  children: string[];
  messages: Message[];
  /** Parts whose message hasn't arrived yet, by message id. */
  waiting: Record<string, Part[]>;
  /** An older part of the conversation was left out of the read. */
  hasMore: boolean;
  /** The session's status while it works (busy or retrying); null when idle. */
  status: SessionStatus | null;
  /** The failure of the current working period, as opencode reported it. */
  failure: string | null;
  permissions: PermissionRequest[];
  questions: QuestionRequest[];
  todos: Todo[];
}

export const emptyConversation = (sessionId: string | null): Conversation => ({
  sessionId,
  session: null,
  children: [],
  messages: [],
  waiting: {},
  hasMore: false,
  status: null,
  failure: null,
  permissions: [],
  questions: [],
  todos: [],
});

export interface Snapshot {
  session: Session | null;
  messages: Message[];
  /** Whether the read was cut at its limit. */
  hasMore: boolean;
  /** opencode's "/session/status": session id → status, working sessions only. */
  statuses: Record<string, SessionStatus>;
  children: Session[];
  /** Every open request of the project; those of other sessions are left out here. */
  permissions: PermissionRequest[];
  questions: QuestionRequest[];
  todos: Todo[];
}

const isWorking = (status: unknown): status is SessionStatus => isRecord(status) && typeof status.type === "string" && status.type !== "idle";

/** The sessions whose requests show here: the session itself and its children. */
export function answeredHere(state: Pick<Conversation, "sessionId" | "children">, sessionID: unknown): boolean {
  return typeof sessionID === "string" && (sessionID === state.sessionId || state.children.includes(sessionID));
}

export function fromSnapshot(sessionId: string, snapshot: Snapshot): Conversation {
  const state: Conversation = {
    ...emptyConversation(sessionId),
    session: snapshot.session,
    children: snapshot.children.filter((s) => isRecord(s) && typeof s.id === "string").map((s) => s.id),
    messages: snapshot.messages.filter((m) => isRecord(m) && isRecord(m.info) && Array.isArray(m.parts)),
    hasMore: snapshot.hasMore,
    todos: snapshot.todos.filter(isTodo),
  };
  const status = snapshot.statuses[sessionId];
  state.status = isWorking(status) ? status : null;
  // Idle, the session failed when its last answer did (a stop by the user is no failure).
  const last = state.messages.findLast((m) => m.info.role === "assistant");
  if (state.status === null && last) state.failure = failureOf(last.info.error);
  state.permissions = snapshot.permissions.filter((p) => isRecord(p) && typeof p.id === "string" && answeredHere(state, p.sessionID));
  state.questions = snapshot.questions.filter((q) => isRecord(q) && typeof q.id === "string" && Array.isArray(q.questions) && answeredHere(state, q.sessionID));
  return state;
}

function isTodo(value: unknown): value is Todo {
  return isRecord(value) && typeof value.content === "string" && typeof value.status === "string";
}

/** The plan a todo tool call carries in its input: the same list opencode keeps for the session. */
function todosOfPart(part: Part): Todo[] | null {
  if (part.type !== "tool" || part.tool !== "todowrite" || !isRecord(part.state)) return null;
  const input = part.state.input;
  if (!isRecord(input) || !Array.isArray(input.todos)) return null;
  return input.todos.filter(isTodo).map((todo, i) => ({ ...todo, id: typeof todo.id === "string" ? todo.id : String(i) }));
}

// opencode follows some refusals ("Model not found: …") with a second error holding the same words and a
// stack trace, or a bare "UnknownError" and one.
const TRACE = /\n\s+at /;

function failureOf(error: unknown): string | null {
  const text = opencodeFailureText(error);
  return text !== null && TRACE.test(text) ? text.slice(0, text.search(TRACE)) : text;
}

const isTraced = (error: unknown) => isRecord(error) && isRecord(error.data) && typeof error.data.message === "string" && TRACE.test(error.data.message);

/** A streamed piece for this conversation that `reduceEvent` had nowhere to put: its message or part was missed. */
export function isGap(state: Conversation, event: unknown): boolean {
  if (!isRecord(event) || event.type !== "message.part.delta" || !isRecord(event.properties)) return false;
  const p = event.properties;
  return p.sessionID === state.sessionId && typeof p.delta === "string" && typeof p.messageID === "string" && typeof p.partID === "string";
}

/**
 * A full read merged with what the screen already had: a text that streamed further while the read was on
 * its way (the read's text is where it began) stays as it is, and messages begun after the read's last one
 * stay too. Everything else is the read's.
 */
export function keepStreamed(read: Conversation, live: Conversation): Conversation {
  if (live.sessionId !== read.sessionId || live.messages.length === 0) return read;
  const liveById = new Map(live.messages.map((m) => [m.info.id, m]));
  let changed = false;
  const messages = read.messages.map((message) => {
    const seen = liveById.get(message.info.id);
    if (!seen) return message;
    const parts = message.parts.map((part) => {
      const grown = seen.parts.find((p) => p.id === part.id);
      const mine = typeof part.text === "string" ? part.text : "";
      if (!grown || (part.type !== "text" && part.type !== "reasoning") || typeof grown.text !== "string") return part;
      return grown.text.length > mine.length && grown.text.startsWith(mine) ? grown : part;
    });
    if (parts.every((p, i) => p === message.parts[i])) return message;
    changed = true;
    return { info: message.info, parts };
  });
  const newest = Math.max(0, ...read.messages.map((m) => m.info.time?.created ?? 0));
  const known = new Set(read.messages.map((m) => m.info.id));
  const later = live.messages.filter((m) => !known.has(m.info.id) && (m.info.time?.created ?? 0) > newest);
  if (!changed && later.length === 0) return read;
  return { ...read, messages: [...messages, ...later] };
}

/** Whether the event is about the conversation's messages (the ones a full read replaces). */
export const isMessageEvent = (event: unknown): boolean => isRecord(event) && typeof event.type === "string" && event.type.startsWith("message.");

/** One event of "/hub/events" ({directory, properties, type}) applied; the same object when it changes nothing. */
export function reduceEvent(state: Conversation, event: unknown): Conversation {
  if (!isRecord(event) || typeof event.type !== "string" || state.sessionId === null) return state;
  const p = isRecord(event.properties) ? event.properties : {};
  const own = (sessionID: unknown) => sessionID === state.sessionId;
  switch (event.type) {
    case "message.updated": {
      const info = p.info as MessageInfo | undefined;
      if (!isRecord(info) || typeof info.id !== "string" || !own(info.sessionID)) return state;
      const known = state.messages.some((m) => m.info.id === info.id);
      return {
        ...state,
        messages: upsertMessage(state.messages, info, known ? undefined : state.waiting[info.id]),
        waiting: known ? state.waiting : without(state.waiting, info.id),
      };
    }
    case "message.removed":
      if (!own(p.sessionID) || typeof p.messageID !== "string") return state;
      return { ...state, messages: state.messages.filter((m) => m.info.id !== p.messageID) };
    case "message.part.updated": {
      const part = p.part as Part | undefined;
      if (!isRecord(part) || typeof part.id !== "string" || typeof part.messageID !== "string" || !own(part.sessionID)) return state;
      const todos = todosOfPart(part);
      const messages = upsertPart(state.messages, part);
      const next = messages
        ? { ...state, messages }
        : { ...state, waiting: { ...state.waiting, [part.messageID]: replaceOrAppend(state.waiting[part.messageID] ?? [], part) } };
      return todos ? { ...next, todos } : next;
    }
    case "message.part.delta": {
      const { messageID, partID, field, delta } = p;
      if (!own(p.sessionID) || typeof messageID !== "string" || typeof partID !== "string" || typeof field !== "string" || typeof delta !== "string") return state;
      const messages = appendDelta(state.messages, messageID, partID, field, delta);
      return messages ? { ...state, messages } : state;
    }
    case "message.part.removed":
      if (!own(p.sessionID) || typeof p.messageID !== "string" || typeof p.partID !== "string") return state;
      return { ...state, messages: removePart(state.messages, p.messageID, p.partID) };
    case "session.created":
    case "session.updated": {
      const info = p.info as Session | undefined;
      if (!isRecord(info) || typeof info.id !== "string") return state;
      if (info.id === state.sessionId) return { ...state, session: info };
      if (info.parentID === state.sessionId && !state.children.includes(info.id)) return { ...state, children: [...state.children, info.id] };
      return state;
    }
    case "session.deleted": {
      const id = isRecord(p.info) && typeof p.info.id === "string" ? p.info.id : null;
      if (id === null || !state.children.includes(id)) return state;
      return {
        ...state,
        children: state.children.filter((c) => c !== id),
        permissions: state.permissions.filter((r) => r.sessionID !== id),
        questions: state.questions.filter((r) => r.sessionID !== id),
      };
    }
    case "session.status": {
      if (!own(p.sessionID)) return state;
      if (!isWorking(p.status)) return state.status === null ? state : { ...state, status: null };
      // A new working period: the last one's failure no longer stands.
      return { ...state, status: p.status, failure: state.status === null ? null : state.failure };
    }
    case "session.idle":
      return own(p.sessionID) && state.status !== null ? { ...state, status: null } : state;
    case "session.error": {
      const text = failureOf(p.error);
      // A trace after the refusal's own words adds nothing to them.
      if (state.failure !== null && isTraced(p.error)) return state;
      return own(p.sessionID) && text !== null ? { ...state, failure: text } : state;
    }
    case "permission.asked":
      if (typeof p.id !== "string" || !answeredHere(state, p.sessionID)) return state;
      return { ...state, permissions: replaceOrAppend(state.permissions, p as unknown as PermissionRequest) };
    case "question.asked":
      if (typeof p.id !== "string" || !Array.isArray(p.questions) || !answeredHere(state, p.sessionID)) return state;
      return { ...state, questions: replaceOrAppend(state.questions, p as unknown as QuestionRequest) };
    case "permission.replied": {
      const id = typeof p.requestID === "string" ? p.requestID : p.permissionID;
      return state.permissions.some((r) => r.id === id) ? { ...state, permissions: state.permissions.filter((r) => r.id !== id) } : state;
    }
    case "question.replied":
    case "question.rejected":
      return state.questions.some((r) => r.id === p.requestID) ? { ...state, questions: state.questions.filter((r) => r.id !== p.requestID) } : state;
    default:
      return state;
  }
}

/** Events applied in order, and whether one was a piece with nowhere to go (see `isGap`): then read again. */
export function reduceEvents(state: Conversation, events: readonly unknown[]): { conversation: Conversation; gap: boolean } {
  let gap = false;
  for (const event of events) {
    const next = reduceEvent(state, event);
    if (next === state && isGap(state, event)) gap = true;
    state = next;
  }
  return { conversation: state, gap };
}

/** The open requests an answer is for: a permission's or a question's. */
export type RequestList = "permissions" | "questions";
export type OpenRequest<L extends RequestList> = Conversation[L][number];

/** The conversation with the request taken off the screen (its answer is on its way). */
export function withoutRequest<L extends RequestList>(state: Conversation, list: L, request: OpenRequest<L>): Conversation {
  return { ...state, [list]: (state[list] as Array<OpenRequest<L>>).filter((r) => r.id !== request.id) };
}

/** The conversation with the request back on the screen, last (its answer was refused). */
export function withRequestBack<L extends RequestList>(state: Conversation, list: L, request: OpenRequest<L>): Conversation {
  return { ...state, [list]: [...(state[list] as Array<OpenRequest<L>>).filter((r) => r.id !== request.id), request] };
}

/** What the session is doing, for its badge. */
export type ConversationState = "new" | "busy" | "waiting" | "failed" | "done";

export function conversationState(state: Conversation): ConversationState {
  if (state.sessionId === null) return "new";
  if (state.permissions.length > 0 || state.questions.length > 0) return "waiting";
  if (state.status !== null) return "busy";
  return state.failure !== null ? "failed" : "done";
}

/** A user message's own words: its text parts that opencode did not add, joined. */
export function userText(message: Message): string {
  return message.parts
    .filter((p) => p.type === "text" && !p.synthetic && typeof p.text === "string")
    .map((p) => p.text as string)
    .join("\n\n")
    .trim();
}

/** The failure an assistant message ended with, or null; a run stopped by the user has its own word. */
export function messageFailure(info: MessageInfo): string | null {
  const error = info.error;
  if (!isRecord(error)) return null;
  if (error.name === "MessageAbortedError") return "Detenido";
  return failureOf(error);
}
